// Sound files as users have them, through the file-backed capture source: every
// format libsndfile reads, mixed to one channel, brought to 16384 Hz and 16 bits.
// The files are written at test time by libsndfile's own writer.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform.h"
#include "support/detector_host.h"
#include "support/resident.h"
#if QUENLO_HAVE_MPG123
#include <dlfcn.h>
#include <mpg123.h>
#endif

// libsndfile 1.2.0 leaves libvorbis's setup behind when it refuses a damaged
// Ogg Vorbis file; nothing of ours leaks there.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:vorbis_info_init\n";
}

#if QUENLO_HAVE_MPG123
// Reads that libmpg123 answers OK but that bring nothing: the number left in
// the current stretch, how many each stretch has, and after how many reads that
// decode the rest are all empty (-1: never).
std::atomic<int> g_emptyLeft{0}, g_emptyStretch{0}, g_decodingReads{-1};

// The executable's definition comes before libmpg123's, so every read the file
// source makes comes here; it is passed on unless a test asks for empty ones.
extern "C" int mpg123_read(mpg123_handle* mh, void* out, size_t size, size_t* done) {
  using Read = int (*)(mpg123_handle*, void*, size_t, size_t*);
  static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "mpg123_read"));
  if (g_decodingReads.load() == 0 || g_emptyLeft.load() > 0) {
    g_emptyLeft.fetch_sub(1);
    *done = 0;
    return MPG123_OK;
  }
  g_emptyLeft.store(g_emptyStretch.load());
  if (g_decodingReads.load() > 0) g_decodingReads.fetch_sub(1);
  return real(mh, out, size, done);
}
#endif

namespace {

const WAVEFORMATEX kFormat{WAVE_FORMAT_PCM, 1, 16384, 32768, 2, 16, 0};
constexpr double kPi = 3.14159265358979323846;

struct Format {
  const char* name;
  const char* file;
  int format;
  int rate;
  int channels;
  double frameSlack;  // frames more or less than the length written (a codec's padding)
  double levelSlack;  // relative error of the level (8 bits, or a lossy codec)
  bool cutPlays;      // cut in half, it plays what is left (libsndfile reads nothing of an Ogg
                      // stream cut before its end, or refuses it)
};

const Format kFormats[] = {
    {"WAV 16-bit 44.1 kHz stereo", "s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 2, 0.005, true},
    {"WAV 16-bit 48 kHz mono", "s16-48k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, 2, 0.005, true},
    {"WAV 16-bit 8 kHz mono", "s16-8k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 2, 0.005, true},
    {"WAV float 44.1 kHz stereo", "f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 2, 0.005, true},
    {"WAV 24-bit 96 kHz stereo", "s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 2, 2, 0.005, true},
    {"WAV 8-bit 22.05 kHz mono", "u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, 2, 0.02, true},
    {"WAVE_FORMAT_EXTENSIBLE 16-bit 44.1 kHz, 6 channels", "x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 44100,
     6, 2, 0.005, true},
    {"AIFF 16-bit 44.1 kHz stereo", "s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 2, 0.005, true},
    {"FLAC 44.1 kHz stereo", "s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 2, 0.005, true},
    {"FLAC 16384 Hz mono", "m.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16384, 1, 2, 0.005, true},
    {"Ogg Vorbis 44.1 kHz stereo", "v.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 1200, 0.05, false},
    {"Ogg Opus 48 kHz stereo", "o.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 1200, 0.05, false},
    {"MP3 44.1 kHz stereo", "s.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 1200, 0.05, true},
};

const Format& FormatOf(const std::string& file) {
  return *std::find_if(std::begin(kFormats), std::end(kFormats),
                       [&](const Format& f) { return f.file == file; });
}

// The mean of the channels is a 440 Hz sine of amplitude 0.4 whatever their
// count: the first channel carries 0.6 of it, the second 0.2, the rest 0.4.
constexpr double kAmplitude = 0.4;
double ChannelGain(int c, int channels) {
  if (channels == 1) return kAmplitude;
  if (channels == 2) return c == 0 ? 0.6 : 0.2;
  return c == 0 ? 0.6 : c == 1 ? 0.2 : 0.4;
}

bool WriteSound(const std::string& path, const Format& f, double seconds, double hz = 440) {
  SF_INFO info{};
  info.samplerate = f.rate;
  info.channels = f.channels;
  info.format = f.format;
  SNDFILE* s = sf_open(path.c_str(), SFM_WRITE, &info);
  if (s == nullptr) return false;
  sf_count_t frames = static_cast<sf_count_t>(seconds * f.rate);
  std::vector<float> v(static_cast<size_t>(frames * f.channels));
  for (sf_count_t i = 0; i < frames; ++i) {
    double x = std::sin(2 * kPi * hz * double(i) / f.rate);
    for (int c = 0; c < f.channels; ++c)
      v[size_t(i * f.channels + c)] = float(ChannelGain(c, f.channels) * x);
  }
  bool ok = sf_writef_float(s, v.data(), frames) == frames;
  return sf_close(s) == 0 && ok;
}

// 16-bit samples as they are, interleaved.
bool WriteShorts(const std::string& path, int format, int rate, int channels, const std::vector<int16_t>& v) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* s = sf_open(path.c_str(), SFM_WRITE, &info);
  if (s == nullptr) return false;
  sf_count_t frames = static_cast<sf_count_t>(v.size()) / channels;
  bool ok = sf_writef_short(s, v.data(), frames) == frames;
  return sf_close(s) == 0 && ok;
}

bool WriteFloats(const std::string& path, int rate, int channels, const std::vector<float>& v) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* s = sf_open(path.c_str(), SFM_WRITE, &info);
  if (s == nullptr) return false;
  sf_count_t frames = static_cast<sf_count_t>(v.size()) / channels;
  bool ok = sf_writef_float(s, v.data(), frames) == frames;
  return sf_close(s) == 0 && ok;
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
  return bool(f);
}

// Everything the capture device delivers from a file, buffer after buffer
// until it goes quiet; then a stop hands back the last, partly filled one.
struct Capture {
  std::mutex mtx;
  std::vector<int16_t> samples;
  size_t buffers = 0;
  bool requeue = true;
};

void CALLBACK OnData(HWAVEIN hwi, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
  if (msg != WIM_DATA) return;
  auto* c = reinterpret_cast<Capture*>(instance);
  auto* h = reinterpret_cast<WAVEHDR*>(p1);
  std::lock_guard<std::mutex> lk(c->mtx);
  const auto* p = reinterpret_cast<const int16_t*>(h->lpData);
  c->samples.insert(c->samples.end(), p, p + h->dwBytesRecorded / 2);
  ++c->buffers;
  if (c->requeue) waveInAddBuffer(hwi, h, sizeof(WAVEHDR));
}

// A device with one 8192-byte buffer queued, delivering into a Capture.
struct OneBuffer {
  HWAVEIN h = nullptr;
  std::vector<char> mem = std::vector<char>(8192);
  WAVEHDR hdr{};
  MMRESULT Open(Capture* cap) {
    MMRESULT r = waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&OnData),
                            reinterpret_cast<DWORD_PTR>(cap), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) return r;
    hdr.lpData = mem.data();
    hdr.dwBufferLength = 8192;
    waveInPrepareHeader(h, &hdr, sizeof hdr);
    return waveInAddBuffer(h, &hdr, sizeof hdr);
  }
};

constexpr MMRESULT kNotOpened = ~0u;

struct Played {
  MMRESULT opened = kNotOpened;
  std::vector<int16_t> samples;
  std::string said;  // standard error, all of it
};

// CPU time of the whole process, the device thread's decoding included.
double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Played Play(const std::string& path, const char* pace = "fast") {
  Played out;
  setenv("QUENLO_WAVEIN_FILE", path.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", pace, 1);
  Capture cap;
  testing::internal::CaptureStderr();
  HWAVEIN h = nullptr;
  out.opened = waveInOpen(&h, WAVE_MAPPER, &kFormat, reinterpret_cast<DWORD_PTR>(&OnData),
                          reinterpret_cast<DWORD_PTR>(&cap), CALLBACK_FUNCTION);
  if (out.opened == MMSYSERR_NOERROR) {
    std::vector<char> mem[2];
    WAVEHDR hdr[2]{};
    for (int i = 0; i < 2; ++i) {
      mem[i].assign(8192, 0);
      hdr[i].lpData = mem[i].data();
      hdr[i].dwBufferLength = 8192;
      waveInPrepareHeader(h, &hdr[i], sizeof(WAVEHDR));
      waveInAddBuffer(h, &hdr[i], sizeof(WAVEHDR));
    }
    waveInStart(h);
    // The file has ended when no buffer came for 300 ms and the process spent
    // that time idle: a decoder that is only slow (under an emulator, on a busy
    // machine) keeps it busy.
    size_t seen = 0;
    auto still = std::chrono::steady_clock::now();
    double busy = ProcessSeconds();
    auto end = still + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lk(cap.mtx);
      auto now = std::chrono::steady_clock::now();
      if (cap.buffers != seen) {
        seen = cap.buffers;
        still = now;
        busy = ProcessSeconds();
      } else if (now - still > std::chrono::milliseconds(300)) {
        double spent = ProcessSeconds() - busy;
        if (spent < 0.1 * std::chrono::duration<double>(now - still).count()) break;
        still = now;
        busy = ProcessSeconds();
      }
    }
    {
      std::lock_guard<std::mutex> lk(cap.mtx);
      cap.requeue = false;
    }
    waveInStop(h);
    waveInReset(h);
    for (WAVEHDR& x : hdr) waveInUnprepareHeader(h, &x, sizeof(WAVEHDR));
    waveInClose(h);
  }
  out.said = testing::internal::GetCapturedStderr();
  std::lock_guard<std::mutex> lk(cap.mtx);
  out.samples = cap.samples;
  return out;
}

double Rms(const std::vector<int16_t>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// Rising zero crossings a second, over [from, to).
double CrossingsPerSecond(const std::vector<int16_t>& v, size_t from, size_t to) {
  int n = 0;
  for (size_t i = from + 1; i < to; ++i) n += v[i - 1] < 0 && v[i] >= 0;
  return n * 16384.0 / double(to - from);
}

class SoundFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testaudio::TempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    unsetenv("QUENLO_WAVEIN_FILE");
    unsetenv("QUENLO_WAVEIN_PACE");
  }
  std::string dir_;
};

TEST_F(SoundFiles, EveryFormatPlaysAsOneChannelAt16384HzWithTheToneItHolds) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::string path = dir_ + "/" + f.file;
    ASSERT_TRUE(WriteSound(path, f, 2.0)) << sf_strerror(nullptr);
    Played p = Play(path);
    ASSERT_EQ(p.opened, 0u) << p.said;
    EXPECT_EQ(p.said, "");
    // Two seconds, give or take a codec's padding.
    EXPECT_NEAR(double(p.samples.size()), 2.0 * 16384, f.frameSlack);
    if (p.samples.size() < 16384 + 4096) continue;
    // The middle second: the mean of the channels, at its pitch and level.
    EXPECT_NEAR(CrossingsPerSecond(p.samples, 8192, 8192 + 16384), 440, 1.5);
    double rms = kAmplitude * 32768 / std::sqrt(2.0);
    EXPECT_NEAR(Rms(p.samples, 8192, 8192 + 16384), rms, rms * f.levelSlack);
  }
}

TEST_F(SoundFiles, SixteenBitMonoAt16384HzPassesSampleForSample) {
  std::vector<int16_t> v(20000);
  std::mt19937 rng(7);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int16_t>(rng());
  v[0] = -32768;
  v[1] = 32767;
  const struct {
    const char* name;
    int format;
  } kContainers[] = {
      {"t.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},  // straight from the data chunk
      {"x.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16}, {"t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"t.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}, {"t.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
  };
  for (const auto& c : kContainers) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/" + c.name;
    ASSERT_TRUE(WriteShorts(path, c.format, 16384, 1, v));
    Played p = Play(path);
    ASSERT_EQ(p.opened, 0u) << p.said;
    EXPECT_TRUE(p.samples == v) << p.samples.size() << " samples";
  }
}

TEST_F(SoundFiles, SamplesAreRoundedToNearestEvenClippedAndNaNIsSilence) {
  const float q = 1.0f / 32768;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    float in;
    int16_t out;
  } kMono[] = {
      {0, 0},
      {0.5f * q, 0},
      {1.5f * q, 2},
      {2.5f * q, 2},
      {-0.5f * q, 0},
      {-1.5f * q, -2},
      {1000.4f * q, 1000},
      {-1000.6f * q, -1001},
      {0.25f, 8192},
      {32766.5f * q, 32766},
      {32767.5f * q, 32767},
      {1.0f, 32767},
      {-1.0f, -32768},
      {2.0f, 32767},
      {-3.0f, -32768},
      {inf, 32767},
      {-inf, -32768},
      {nan, 0},
  };
  std::vector<float> in;
  std::vector<int16_t> want;
  for (const auto& c : kMono) {
    in.push_back(c.in);
    want.push_back(c.out);
  }
  std::string mono = dir_ + "/mono-float.wav";
  ASSERT_TRUE(WriteFloats(mono, 16384, 1, in));
  Played p = Play(mono);
  ASSERT_EQ(p.opened, 0u) << p.said;
  EXPECT_EQ(p.samples, want);

  // Two channels become their mean, rounded the same way.
  std::vector<int16_t> stereo = {1000, 1001, 1001, 1002, -3, -4, -5, -4, 32767, 32767, -32768, 32767};
  std::string path = dir_ + "/stereo.wav";
  ASSERT_TRUE(WriteShorts(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16384, 2, stereo));
  p = Play(path);
  ASSERT_EQ(p.opened, 0u) << p.said;
  EXPECT_EQ(p.samples, (std::vector<int16_t>{1000, 1002, -4, -4, 32767, 0}));
}

// Damaged files play what decodes and then go quiet, or are refused with one
// line; nothing else is printed, and nothing crashes or hangs.
TEST_F(SoundFiles, CutOrDamagedFilesPlayWhatDecodesOrAreRefusedWithOneLine) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::string whole = dir_ + "/whole-" + f.file;
    ASSERT_TRUE(WriteSound(whole, f, 2.0));
    std::string bytes = ReadAll(whole);
    std::string cut = dir_ + "/cut-" + f.file;
    ASSERT_TRUE(WriteAll(cut, bytes.substr(0, bytes.size() / 2)));
    Played p = Play(cut);
    if (f.cutPlays) {
      ASSERT_EQ(p.opened, 0u) << p.said;
      EXPECT_GT(p.samples.size(), 16384u * 6 / 10);
    }
    if (p.opened == 0) {
      EXPECT_EQ(p.said, "");
      EXPECT_LT(p.samples.size(), 16384u * 14 / 10);
    } else {
      EXPECT_EQ(p.said,
                "sound_file_test: wave input: " + cut + ": Supported file format but file is malformed.\n");
    }

    std::mt19937 rng(11);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 2; ++i) bytes[i] = static_cast<char>(rng());
    std::string damaged = dir_ + "/damaged-" + f.file;
    ASSERT_TRUE(WriteAll(damaged, bytes));
    p = Play(damaged);
    if (p.opened == 0) {
      EXPECT_EQ(p.said, "");
      EXPECT_LE(p.samples.size(), 2 * 16384u + 1200);
    } else {
      EXPECT_EQ(std::count(p.said.begin(), p.said.end(), '\n'), 1) << p.said;
      EXPECT_NE(p.said.find(damaged + ": "), std::string::npos) << p.said;
    }
  }
}

TEST_F(SoundFiles, RefusalsGiveLibsndfilesReasonWithThePath) {
  std::string text = dir_ + "/notes.txt";
  ASSERT_TRUE(WriteAll(text, "not a sound file\n"));
  Played p = Play(text);
  EXPECT_EQ(p.opened, UINT(MMSYSERR_NODRIVER));
  EXPECT_EQ(p.said, "sound_file_test: wave input: " + text + ": Format not recognised.\n");
  // libsndfile reads what claims 20 MHz; the file source will not.
  std::string fast = dir_ + "/fast.au";
  ASSERT_TRUE(WriteShorts(fast, SF_FORMAT_AU | SF_FORMAT_PCM_16, 20000000, 1, std::vector<int16_t>(100)));
  p = Play(fast);
  EXPECT_EQ(p.opened, UINT(WAVERR_BADFORMAT));
  EXPECT_EQ(p.said,
            "sound_file_test: wave input: " + fast + ": a rate of 20000000 Hz (1 Hz to 10 MHz make sense)\n");
}

// An ID3v2.4 tag holding a title and padding, body bytes after its header; its
// size, as every size in it, is syncsafe (7 bits a byte).
std::string Id3Tag(uint32_t body, bool footer = false) {
  auto syncsafe = [](uint32_t n) {
    return std::string{char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F), char(n & 0x7F)};
  };
  std::string tag = std::string("ID3\x04\x00", 5) + char(footer ? 0x10 : 0) + syncsafe(body);
  std::string title = std::string("\x03", 1) + "A440";
  std::string frames = "TIT2" + syncsafe(uint32_t(title.size())) + std::string(2, '\0') + title;
  tag += frames + std::string(body - frames.size(), '\0');
  if (footer) tag += std::string("3DI\x04\x00\x10", 6) + syncsafe(body);
  return tag;
}

// Taggers put ID3v2 tags in front of FLAC and WAV files too: what follows the
// tags decides how the file is read.
TEST_F(SoundFiles, FilesBehindId3v2TagsPlayWhateverTheyAre) {
  const Format &kFlac = FormatOf("s.flac"), &kWav = FormatOf("s16.wav"), &kMp3 = FormatOf("s.mp3");
  const struct {
    const char* name;
    const Format& format;
    std::string tags;
    bool mpg123Only = false;  // libsndfile does not look past the padding
  } kCases[] = {
      {"FLAC behind a tag", kFlac, Id3Tag(1000)},
      {"FLAC behind a tag with a footer", kFlac, Id3Tag(300, true)},
      {"FLAC behind two tags", kFlac, Id3Tag(200) + Id3Tag(4000)},
      {"WAV behind a tag", kWav, Id3Tag(1000)},
      {"MP3 behind a tag", kMp3, Id3Tag(1000)},
      {"MP3 behind a tag and padding it does not count", kMp3, Id3Tag(1000) + std::string(50, '\0'), true},
  };
  for (const auto& c : kCases) {
    if (c.mpg123Only && !QUENLO_HAVE_MPG123) continue;
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/tagged-" + c.format.file;
    ASSERT_TRUE(WriteSound(path, c.format, 2.0));
    ASSERT_TRUE(WriteAll(path, c.tags + ReadAll(path)));
    Played p = Play(path);
    ASSERT_EQ(p.opened, 0u) << p.said;
    EXPECT_EQ(p.said, "");
    EXPECT_NEAR(double(p.samples.size()), 2.0 * 16384, c.format.frameSlack);
    if (p.samples.size() < 16384 + 4096) continue;
    EXPECT_NEAR(CrossingsPerSecond(p.samples, 8192, 8192 + 16384), 440, 1.5);
  }

  // A tag that claims more than the file holds is a file cut short.
  std::string path = dir_ + "/cut-tag.flac";
  ASSERT_TRUE(WriteSound(path, kFlac, 0.5));
  std::string bytes = Id3Tag(1000) + ReadAll(path);
  bytes[8] = 0x7F;  // a body of 1000 bytes becomes 16360
  ASSERT_TRUE(WriteAll(path, bytes));
  Played p = Play(path);
  EXPECT_EQ(p.opened, UINT(MMSYSERR_NODRIVER));
  EXPECT_EQ(p.said, "sound_file_test: wave input: " + path + ": an ID3v2 tag of 16370 bytes in a file of " +
                        std::to_string(bytes.size()) + "\n");
}

#if QUENLO_HAVE_MPG123
// A read answered OK but empty is not the end: a stream plays on through short
// stretches of them however many, and ends in an endless one.
TEST_F(SoundFiles, EmptyMpegReadsEndTheStreamOnlyWhenTheyGoOnAndOn) {
  const Format& mp3 = FormatOf("s.mp3");
  std::string path = dir_ + "/" + mp3.file;
  ASSERT_TRUE(WriteSound(path, mp3, 2.0));
  const Played whole = Play(path);
  ASSERT_EQ(whole.opened, 0u) << whole.said;
  const struct {
    const char* name;
    int stretch;
    int decodingReads;
    bool playsToTheEnd;
  } kCases[] = {
      {"500 empty reads before every read that decodes", 500, -1, true},
      {"nothing but empty reads after the third that decodes", 0, 3, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    g_emptyStretch = g_emptyLeft = c.stretch;
    g_decodingReads = c.decodingReads;
    Played p = Play(path);
    g_emptyStretch = g_emptyLeft = 0;
    g_decodingReads = -1;
    ASSERT_EQ(p.opened, 0u) << p.said;
    EXPECT_EQ(p.said, "");
    if (c.playsToTheEnd) {
      EXPECT_TRUE(p.samples == whole.samples) << p.samples.size() << " samples of " << whole.samples.size();
    } else {
      // Three reads of 8192 stereo frames at 44.1 kHz, at 16384 Hz.
      EXPECT_NEAR(double(p.samples.size()), 3 * 8192 * 16384 / 44100.0, 1200);
    }
  }
}
#endif

TEST_F(SoundFiles, AGigabyteOfFloatStereoAt44kHzPlaysInBoundedMemory) {
  const Format f{"float", "big.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 0, 0, true};
  std::string path = dir_ + "/big.wav";
  ASSERT_TRUE(WriteSound(path, f, 0.1));
  // The header says 0.1 s; libsndfile trusts a data chunk that runs to the end
  // when the size field says "unknown", so give it that and a sparse gigabyte.
  std::string bytes = ReadAll(path);
  size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  for (int i = 0; i < 4; ++i) bytes[data + 4 + size_t(i)] = char(0xFF);
  for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char(0xFF);
  ASSERT_TRUE(WriteAll(path, bytes));
  ASSERT_EQ(truncate(path.c_str(), off_t(1) << 30), 0);
  long before = ResidentKiB();
  setenv("QUENLO_WAVEIN_FILE", path.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", "fast", 1);
  Capture cap;
  OneBuffer one;
  ASSERT_EQ(one.Open(&cap), 0u);
  waveInStart(one.h);
  // 60 s only guards against a hang: how fast it plays is the machine's, not the reader's.
  for (auto t0 = std::chrono::steady_clock::now();
       std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60);) {
    {
      std::lock_guard<std::mutex> lk(cap.mtx);
      if (cap.buffers >= 50) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard<std::mutex> lk(cap.mtx);
    EXPECT_GE(cap.buffers, 50u);
    cap.requeue = false;
    cap.samples.clear();
  }
  waveInReset(one.h);
  waveInUnprepareHeader(one.h, &one.hdr, sizeof one.hdr);
  waveInClose(one.h);
  // 12.5 s of audio played: a file read whole would have cost its gigabyte.
  EXPECT_LT(ResidentKiB() - before, 64 * 1024);
}

TEST_F(SoundFiles, StopAtRealtimePaceHandsBackTheResampledFramesDueSoFar) {
  const Format f{"44.1 kHz", "rt.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0, 0, true};
  std::string path = dir_ + "/rt.wav";
  ASSERT_TRUE(WriteSound(path, f, 3.0));
  setenv("QUENLO_WAVEIN_FILE", path.c_str(), 1);
  setenv("QUENLO_WAVEIN_PACE", "realtime", 1);
  Capture cap;
  cap.requeue = false;
  OneBuffer one;
  ASSERT_EQ(one.Open(&cap), 0u);
  auto t0 = std::chrono::steady_clock::now();
  waveInStart(one.h);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waveInStop(one.h);
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  {
    std::lock_guard<std::mutex> lk(cap.mtx);
    EXPECT_EQ(cap.buffers, 1u);
    EXPECT_GT(cap.samples.size(), 16384 * 0.09);
    EXPECT_LE(double(cap.samples.size()), 16384 * elapsed + 1);
  }
  waveInUnprepareHeader(one.h, &one.hdr, sizeof one.hdr);
  waveInClose(one.h);
}

class SoundFileDetector : public DetectorHost {};

// A tone of its own for each format, so that no estimate is left over from the one before.
TEST_F(SoundFileDetector, TheDetectorReadsTheToneInEveryFormat) {
  int hz = 300;
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    std::string path = dir_ + "/" + f.file;
    ASSERT_TRUE(WriteSound(path, f, 1.5, hz));
    setenv("QUENLO_WAVEIN_FILE", path.c_str(), 1);
    setenv("QUENLO_WAVEIN_PACE", "fast", 1);
    ASSERT_EQ(start(), QUENLO_HZ_STARTED);
    const std::string want = std::to_string(hz);
    std::string t;
    for (int i = 0; i < 500 && (t = Text()) != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(t, want);
    EXPECT_GE(stop(), 2);
    hz += 37;
  }
}

}  // namespace
