#include "readout.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostkit/result_text.h"
#include "hostkit/stop_signal.h"
#include "sound_length.h"
#include "tuner.h"
#ifdef _WIN32
#include "windows_posix.h"
#endif

namespace {

enum class Style { kRedraw, kLines, kCsv };

// Writes to a stream, flushing each time, and keeps the first failure.
class Output {
 public:
  explicit Output(FILE* f) : f_(f) {}
  __attribute__((format(printf, 2, 3))) void Print(const char* format, ...) {
    if (error_ != 0) return;
    errno = 0;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(f_, format, args);
    va_end(args);
    if (n < 0 || std::fflush(f_) != 0) error_ = errno != 0 ? errno : EIO;
  }
  int error() const { return error_; }

 private:
  FILE* f_;
  int error_ = 0;
};

}  // namespace

std::string Clock(double seconds) {
  long s = seconds > 0 ? static_cast<long>(seconds) : 0;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

int RunReadout(const hostkit::DetectorExports& d, const Options& o, const Source& source,
               std::vector<Reading>* readings) {
  int32_t status = d.start();
  if (status != QUENLO_HZ_STARTED) {
    // For a file the status says "no capture device": what is wrong with the
    // file says more, where its header tells.
    std::string problem = source.file.empty() ? "" : SoundProblem(source.file);
    if (!problem.empty()) {
      std::fprintf(stderr, "hzmonitor: cannot play %s: %s\n", source.name.c_str(), problem.c_str());
    } else if (!source.file.empty()) {
      std::fprintf(stderr, "hzmonitor: cannot play %s: the detector did not start (status %d)\n",
                   source.name.c_str(), status);
    } else {
      std::fprintf(stderr, "hzmonitor: cannot listen to %s: %s (status %d)\n", source.name.c_str(),
                   hostkit::StartStatusText(status), status);
    }
    d.stop();
    return source.microphone ? kExitNoMicrophone : kExitNoStart;
  }
  Style style = o.csv ? Style::kCsv : isatty(STDOUT_FILENO) ? Style::kRedraw : Style::kLines;
#ifdef _WIN32
  // A console draws the redrawn line's escapes only once asked to.
  if (style == Style::kRedraw && !EnableConsoleEscapes()) style = Style::kLines;
#endif
  Output out(stdout);
  // In CSV the data alone goes to standard output, so it can be piped.
  Output chat(style == Style::kCsv ? stderr : stdout);

  chat.Print("%s\n", source.intro.c_str());
  if (style == Style::kCsv) out.Print("seconds,hertz,pitch,note,cents\n");
  // On a terminal the legend stays on the line under the one that is redrawn.
  if (style == Style::kRedraw)
    out.Print("%s\n%s\x1b[1A\r", FormatReadout(0, -1).c_str(), NeedleLegend().c_str());

  std::string last;
  auto t0 = std::chrono::steady_clock::now();
  while (hostkit::StopSignal() == 0 && out.error() == 0 && chat.error() == 0) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (o.seconds >= 0 && elapsed >= o.seconds) break;
    std::string text = hostkit::ReadResultText(d.text());
    int hz = text.empty() ? -1 : std::atoi(text.c_str());
    int32_t pitch = d.pitch();
    readings->push_back({elapsed, hz, pitch > 0 ? pitch / 100.0 : 0});
    // Played in real time, so the time since the start is how far the file has got.
    std::string progress;
    if (source.played) {
      double at = source.length >= 0 && elapsed > source.length ? source.length : elapsed;
      progress = "   " + Clock(at) + (source.length >= 0 ? " / " + Clock(source.length) : "");
    }
    if (style == Style::kCsv) {
      out.Print("%s\n", CsvRow(elapsed, hz, pitch).c_str());
    } else {
      std::string line = FormatReadout(pitch, hz);
      if (style == Style::kRedraw) {
        out.Print("\r%s%s\x1b[K", line.c_str(), progress.c_str());
      } else if (line != last) {
        out.Print("%s%s\n", line.c_str(), progress.c_str());  // logs get a line per change
        if (last.empty()) out.Print("%s\n", NeedleLegend().c_str());
      }
      last = line;
    }
    hostkit::SleepUnlessStopped(250);
  }
  int32_t buffers = d.stop();
  if (style == Style::kRedraw) out.Print("\n\n");  // below the legend
  chat.Print("buffers: %d\n", buffers);

  if (int sig = hostkit::StopSignal()) return kExitSignal + sig;
  int error = out.error() != 0 ? out.error() : chat.error();
  if (error == EPIPE) return kExitSignal + SIGPIPE;  // as if the signal had ended it
  if (error != 0) {
    std::fprintf(stderr, "hzmonitor: cannot write the readout: %s\n", std::strerror(error));
    return kExitOutput;
  }
  return kExitOk;
}
