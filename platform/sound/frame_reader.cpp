/*
 * Opens a path, tries it as WAV and picks the reader: PcmFrames when the header matches the wanted
 * format exactly, DecodedStream when the build decodes and one channel of 16 bits is wanted, else
 * a refusal. The chosen reader is stored beside its bytes in a FileFrames, which passes calls on
 * to it. SetReader has to come before Read or readError, as both use m_reader unchecked.
 */
#include "frame_reader.h"

#include <cstdio>
#include <new>
#include <utility>

#include "decoded_stream.h"
#include "pcm_frames.h"
#include "wav_header.h"

namespace {

// A reader with the bytes it reads, which stay where they are as long as it.
class FileFrames : public FrameReader {
 public:
  explicit FileFrames(FileBytes bytes) : m_bytes(std::move(bytes)) {}

  FileBytes* bytes() { return &m_bytes; }
  void SetReader(std::unique_ptr<FrameReader> reader) { m_reader = std::move(reader); }

  long Read(void* dst, size_t n) override { return m_reader->Read(dst, n); }
  int readError() const override { return m_reader->readError(); }

 private:
  FileBytes m_bytes;
  std::unique_ptr<FrameReader> m_reader;  // goes before the bytes it reads
};

const char* Plural(unsigned n) { return n == 1 ? "" : "s"; }

// What a WAV file that cannot play says, where nothing decodes it.
Refusal RefuseWav(WavError e, const WavLayout& wav, const PcmFormat& format) {
  // Short of WavError::None the layout may be unfilled or only partly filled, so the error is
  // answered before any field is looked at.
  if (e != WavError::None) return WavRefusal(e);
  if (wav.formatTag != kWavPcm) return NotPcm(wav.formatTag);
  char text[200];
  std::snprintf(text, sizeof text, "%u Hz, %u channel%s, %u-bit; asked for %u Hz, %u channel%s, %u-bit",
                unsigned(wav.sampleRate), unsigned(wav.channels), Plural(wav.channels),
                unsigned(wav.bitsPerSample), unsigned(format.rate), unsigned(format.channels),
                Plural(format.channels), unsigned(format.bits));
  return {Refusal::kNonsense, text};
}

}  // namespace

std::unique_ptr<FrameReader> OpenFileFrames(const char* path, const PcmFormat& format, uint64_t* frames,
                                            Refusal* refusal) {
  FileBytes opened;
  if (const char* reason = opened.Open(path)) {
    *refusal = {Refusal::kUnreadable, reason};
    return nullptr;
  }
  // The bytes move to the heap before their address is taken: context() points at m_bytes, and the
  // readers made below go on using that pointer.
  std::unique_ptr<FileFrames> file(new (std::nothrow) FileFrames(std::move(opened)));
  if (file == nullptr) {
    *refusal = {Refusal::kNoMemory, ""};
    return nullptr;
  }
  FileBytes* bytes = file->bytes();
  WavLayout wav;
  WavError e = ParseWavHeader(FileBytes::ReadAt, bytes->context(), bytes->size(), &wav);
  // Other parse errors carry on, since a file that is no WAV may still decode.
  if (e == WavError::ReadFailed) {
    *refusal = WavRefusal(e);
    return nullptr;
  }
  std::unique_ptr<FrameReader> reader;
  *frames = kUnknownFrames;
  if (e == WavError::None && wav.formatTag == kWavPcm && wav.channels == format.channels &&
      wav.sampleRate == format.rate && wav.bitsPerSample == format.bits) {
    // Two channels of 16 bits make 4 bytes a frame, so a chunk of 1003 bytes counts as 250 frames
    // and the last 3 bytes are left out.
    const size_t frameBytes = size_t(format.channels) * format.bits / 8;
    *frames = wav.dataBytes / frameBytes;
    reader.reset(new (std::nothrow) PcmFrames(FileBytes::ReadAt, bytes->context(), wav.dataOffset,
                                              wav.dataBytes, frameBytes));
  } else if (CanDecode() && format.channels == 1 && format.bits == 16) {
    // Anything else the sound library reads, brought to one channel of 16 bits at the device's rate.
    if (e == WavError::None && (wav.channels == 0 || wav.sampleRate == 0)) {
      // libsndfile's own words for these say little.
      *refusal = wav.channels == 0 ? NoChannels() : NoSuchRate(0);
      return nullptr;
    }
    reader = DecodedStream::Open(FileBytes::ReadAt, bytes->context(), bytes->size(), format.rate, refusal);
    if (reader == nullptr) return nullptr;
  } else {
    *refusal = RefuseWav(e, wav, format);
    return nullptr;
  }
  // Only a failed PcmFrames allocation gets here: a failed decoder has already returned with its
  // own reason.
  if (reader == nullptr) {
    *refusal = {Refusal::kNoMemory, ""};
    return nullptr;
  }
  file->SetReader(std::move(reader));
  return file;
}
