#include "resampler.h"

#include <dlfcn.h>
#include <soxr.h>

#include <new>

namespace {

// libsoxr brings libgomp, which keeps an allocation for good each time it is
// loaded: once loaded with us, libsoxr stays, however often we are unloaded.
struct KeepSoxrLoaded {
  KeepSoxrLoaded() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&soxr_create), &info) != 0 && info.dli_fname != nullptr) {
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
  }
};
const KeepSoxrLoaded g_keepSoxrLoaded;

}  // namespace

std::unique_ptr<Resampler> Resampler::Create(double inRate, double outRate, Refusal* refusal) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread: the device thread decodes as buffers fill, nothing runs beside it.
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
  if (s == nullptr || error != nullptr) {
    refusal->kind = Refusal::kNonsense;
    refusal->reason = std::string("cannot resample: ") + (error != nullptr ? error : "libsoxr said no");
    if (s != nullptr) soxr_delete(s);
    return nullptr;
  }
  std::unique_ptr<Resampler> r(new (std::nothrow) Resampler(s, outRate / inRate));
  if (r == nullptr) {
    soxr_delete(s);
    refusal->kind = Refusal::kNonsense;
    refusal->reason = "out of memory";
  }
  return r;
}

Resampler::~Resampler() { soxr_delete(m_soxr); }

size_t Resampler::Process(const float* in, size_t inFrames, size_t* used, float* out, size_t room) {
  size_t done = 0, written = 0;
  if (soxr_process(m_soxr, in, inFrames, &done, out, room, &written) != nullptr) {
    *used = inFrames;  // a failed step drops its input rather than stall
    return 0;
  }
  *used = done;
  return written;
}

size_t Resampler::Flush(float* out, size_t room) {
  size_t written = 0;
  if (soxr_process(m_soxr, nullptr, 0, nullptr, out, room, &written) != nullptr) return 0;
  return written;
}
