// The rules of capture/wave_in_rules.h against the winmm it runs on: with no
// audio device ("none") or a device that records ("recording"). Under Wine a
// rule expects Wine's known answer where that is not the documented one, and
// says so. Prints one line per rule; exit status is the number that failed.
#include "capture/wave_in_rules.h"

#include <cstdio>
#include <cstring>

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "none") != 0 && std::strcmp(argv[1], "recording") != 0)) {
    std::fprintf(stderr, "usage: wave_in_rules none|recording\n");
    return 64;
  }
  const bool recording = std::strcmp(argv[1], "recording") == 0;
  const bool wine = UnderWine();
  int failures = 0, ran = 0;
  for (const waveinrules::Rule& rule : waveinrules::kRules) {
    if (rule.recording != recording) continue;
    ++ran;
    waveinrules::Checks c;
    const MMRESULT got = rule.run(c);
    const bool differs = wine && rule.wine != waveinrules::kSame;
    const MMRESULT want = differs ? rule.wine : rule.result;
    const bool ok = got == want && c.failed.empty();
    std::printf("%s: %s: %u", ok ? "ok" : "FAIL", rule.name, got);
    if (got != want) std::printf(", expected %u", want);
    if (differs) std::printf(" (Wine's; the reference: %s)", rule.documented);
    std::printf("\n");
    for (const std::string& f : c.failed) std::printf("  %s\n", f.c_str());
    if (!ok) ++failures;
  }
  std::printf("wave_in_rules %s: %d of %d rules not as expected\n", argv[1], failures, ran);
  std::fflush(stdout);
  return failures;
}
