// The LED library against stand-ins of the vendor SDK. Each case runs in a child
// process: the library never releases the SDK, so one process can bind only one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "quenlo_led.h"
#include "support/audio.h"
#include "support/library.h"

namespace {

const char kSdkName[] = "SamsungMobilesdk_2.dll";

// A folder holding a copy of the LED library and, beside it, the given SDK file.
std::string Install(const std::string& sdk) {
  std::string dir = testaudio::TempDir();
  std::ifstream lib(QUENLO_LED_PATH, std::ios::binary);
  std::ofstream(dir + "/libQuenloLED.so", std::ios::binary) << lib.rdbuf();
  if (!sdk.empty()) {
    std::ifstream in(sdk, std::ios::binary);
    std::ofstream(dir + "/" + kSdkName, std::ios::binary) << in.rdbuf();
  }
  return dir;
}

std::string InstallWithSdkText(const std::string& contents) {
  std::string dir = Install("");
  std::ofstream(dir + "/" + kSdkName, std::ios::binary) << contents;
  return dir;
}

struct Calls {
  int on, off;
  bool operator==(const Calls& o) const { return on == o.on && off == o.off; }
};

Calls SdkCalls(const std::string& dir) {
  void* sdk = dlopen((dir + "/" + kSdkName).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (sdk == nullptr) return {-1, -1};
  auto on = reinterpret_cast<int (*)()>(dlsym(sdk, "SdkDoubleOnCalls"));
  auto off = reinterpret_cast<int (*)()>(dlsym(sdk, "SdkDoubleOffCalls"));
  Calls c{on(), off()};
  dlclose(sdk);
  return c;
}

// Runs body in a child whose gtest failures decide its exit code.
template <class Body>
void Isolated(Body body) {
  dup2(2, 1);  // the death test shows the child's stderr
  body();
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}
#define ISOLATED(...)                                                      \
  do {                                                                     \
    auto isolatedBody = [&] __VA_ARGS__;                                   \
    EXPECT_EXIT(Isolated(isolatedBody), ::testing::ExitedWithCode(0), ""); \
  } while (0)

struct Led {
  explicit Led(const std::string& dir) : lib(dir + "/libQuenloLED.so") {
    init = lib.Get<int32_t()>("InitLED");
    power = lib.Get<int32_t(int32_t)>("LEDPower");
  }
  Library lib;
  int32_t (*init)();
  int32_t (*power)(int32_t);
};

TEST(LedDeathTest, OnOffMappingWithTheRecordingDouble) {
  ISOLATED({
    std::string dir = Install(QUENLO_SDK_DOUBLE);
    Led led(dir);
    ASSERT_EQ(led.init(), 999);
    struct Case {
      int32_t arg;
      Calls after;
    } cases[] = {{1, {1, 0}}, {0, {1, 1}}, {2, {1, 2}}, {-1, {1, 3}}, {1, {2, 3}}, {999, {2, 4}}};
    for (const Case& c : cases) {
      EXPECT_EQ(led.power(c.arg), 999) << c.arg;
      Calls got = SdkCalls(dir);
      EXPECT_TRUE(got == c.after) << "LEDPower(" << c.arg << "): on " << got.on << ", off " << got.off;
    }
  });
}

TEST(LedDeathTest, MissingSdkFailsAndPowerIsSafe) {
  ISOLATED({
    Led led(Install(""));
    EXPECT_EQ(led.init(), 1);
    EXPECT_EQ(led.power(1), 999);
    EXPECT_EQ(led.power(0), 999);
  });
}

TEST(LedDeathTest, PowerWithoutInitIsSafe) {
  ISOLATED({
    Led led(Install(QUENLO_SDK_DOUBLE));
    EXPECT_EQ(led.power(1), 999);
    EXPECT_EQ(led.power(0), 999);
  });
}

TEST(LedDeathTest, SdkFilesThatAreNotLibrariesFailToLoad) {
  for (const char* contents : {"", "this is not a library\n",
                               "\x7f"
                               "ELF\x01\x01\x01 truncated"}) {
    ISOLATED({
      Led led(InstallWithSdkText(contents));
      EXPECT_EQ(led.init(), 1);
      EXPECT_EQ(led.power(1), 999);
      EXPECT_EQ(led.power(0), 999);
    });
  }
}

TEST(LedDeathTest, UnloadableFileBesideTheLibraryLeavesTheSearchToTheLinker) {
  // The dynamic linker reads its path as the process starts, so this case has
  // its own ctest entry that starts it with the good SDK's folder on that path
  // (a re-executed child would not start under a user-mode emulator).
  std::string good = QUENLO_SDK_DOUBLE;
  std::string linkerPath = good.substr(0, good.rfind('/'));
  // It must come first; another spelling will do (valgrind appends a folder,
  // tests/stress.sh names it relative).
  auto canonical = [](const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string s = real != nullptr ? real : "";
    std::free(real);
    return s;
  };
  const char* path = std::getenv("LD_LIBRARY_PATH");
  std::string started =
      path != nullptr ? canonical(std::string(path).substr(0, std::string(path).find(':'))) : "";
  if (started.empty() || started != canonical(linkerPath)) {
    GTEST_SKIP() << "needs LD_LIBRARY_PATH=" << linkerPath;
  }
  struct Beside {
    const char* what;
    const char* text;  // null: a folder of that name
  } cases[] = {{"an empty file", ""}, {"a text file", "this is not a library\n"}, {"a folder", nullptr}};
  for (const Beside& b : cases) {
    ISOLATED({
      std::string dir = b.text != nullptr ? InstallWithSdkText(b.text) : Install("");
      if (b.text == nullptr) {
        ASSERT_EQ(mkdir((dir + "/" + kSdkName).c_str(), 0755), 0);
      }
      Led led(dir);
      EXPECT_EQ(led.init(), 999) << b.what;
      EXPECT_EQ(led.power(1), 999);
      EXPECT_TRUE(SdkCalls(linkerPath) == (Calls{1, 0})) << b.what;
    });
  }
}

TEST(LedDeathTest, SdkInTheProductFolderBesideTheLibrary) {
  // Beside the library wins; quenlo/ there is next, and an unloadable file in
  // either place does not end the search.
  struct Case {
    const char* what;
    const char* beside;  // null: nothing, "": an empty file, else an SDK to copy
    bool inFolder;       // the recording double in quenlo/
    bool folderBound;    // the one in quenlo/ is the one switched
  } cases[] = {{"only in quenlo/", nullptr, true, true},
               {"an empty file beside, the SDK in quenlo/", "", true, true},
               {"one beside and one in quenlo/", QUENLO_SDK_DOUBLE, true, false},
               {"nothing in either", nullptr, false, false}};
  for (const Case& c : cases) {
    ISOLATED({
      std::string dir = c.beside == nullptr ? Install("")
                        : c.beside[0] == 0  ? InstallWithSdkText("")
                                            : Install(c.beside);
      std::string folder = dir + "/quenlo";
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      if (c.inFolder) {
        std::ifstream in(QUENLO_SDK_DOUBLE, std::ios::binary);
        std::ofstream(folder + "/" + kSdkName, std::ios::binary) << in.rdbuf();
      }
      Led led(dir);
      bool any = c.inFolder || (c.beside != nullptr && c.beside[0] != 0);
      EXPECT_EQ(led.init(), any ? 999 : 1) << c.what;
      EXPECT_EQ(led.power(1), 999);
      if (any) {
        EXPECT_TRUE(SdkCalls(c.folderBound ? folder : dir) == (Calls{1, 0})) << c.what;
      }
      if (c.folderBound == false && c.inFolder) {
        EXPECT_TRUE(SdkCalls(folder) == (Calls{-1, -1})) << c.what << ": the one in quenlo/ was loaded too";
      }
    });
  }
}

TEST(LedDeathTest, SdkLackingEntriesStillBinds) {
  struct Case {
    const char* sdk;
    Calls after;  // after LEDPower(1) and LEDPower(0)
  } cases[] = {{QUENLO_SDK_DOUBLE_NO_ON, {0, 1}},
               {QUENLO_SDK_DOUBLE_NO_OFF, {1, 0}},
               {QUENLO_SDK_DOUBLE_NO_NAMES, {0, 0}}};
  for (const Case& c : cases) {
    ISOLATED({
      std::string dir = Install(c.sdk);
      Led led(dir);
      EXPECT_EQ(led.init(), 999) << c.sdk;
      EXPECT_EQ(led.power(1), 999);
      EXPECT_EQ(led.power(0), 999);
      EXPECT_TRUE(SdkCalls(dir) == c.after) << c.sdk;
    });
  }
}

TEST(LedDeathTest, AnSdkThatThrowsIsContained) {
  ISOLATED({
    std::string dir = Install(QUENLO_SDK_DOUBLE_THROWS);
    Led led(dir);
    ASSERT_EQ(led.init(), 999);
    EXPECT_EQ(led.power(1), 999);
    EXPECT_EQ(led.power(0), 999);
    EXPECT_TRUE(SdkCalls(dir) == (Calls{1, 1}));
  });
}

TEST(LedDeathTest, SecondInitRebinds) {
  ISOLATED({
    std::string dir = Install(QUENLO_SDK_DOUBLE);
    Led led(dir);
    EXPECT_EQ(led.init(), 999);
    EXPECT_EQ(led.init(), 999);
    led.power(1);
    EXPECT_TRUE(SdkCalls(dir) == (Calls{1, 0}));
  });
}

TEST(LedDeathTest, SdkStaysLoadedAfterTheLibraryIsUnloaded) {
  ISOLATED({
    std::string dir = Install(QUENLO_SDK_DOUBLE);
    {
      Led led(dir);
      EXPECT_EQ(led.init(), 999);
    }
    void* sdk = dlopen((dir + "/" + kSdkName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(sdk, nullptr);
    if (sdk != nullptr) dlclose(sdk);
  });
}

TEST(Led, SampleExports) {
  std::string dir = Install("");
  Library lib(dir + "/libQuenloLED.so");
  auto fn = lib.Get<int()>("_Z11fnQuenloLEDv");
  auto n = lib.Get<int>("nQuenloLED");
  auto ctor = lib.Get<void(CQuenloLED*)>("_ZN10CQuenloLEDC1Ev");
  auto assign = lib.Get<CQuenloLED&(CQuenloLED*, const CQuenloLED&)>("_ZN10CQuenloLEDaSERKS_");
  ASSERT_TRUE(fn && n && ctor && assign);
  EXPECT_EQ(fn(), 42);
  EXPECT_EQ(*n, 0);
  CQuenloLED* a = static_cast<CQuenloLED*>(::operator new(sizeof(CQuenloLED)));
  CQuenloLED* b = static_cast<CQuenloLED*>(::operator new(sizeof(CQuenloLED)));
  ctor(a);
  ctor(b);
  EXPECT_EQ(&assign(a, *b), a);
  ::operator delete(a);
  ::operator delete(b);
}

TEST(Led, CarriesNoRunPath) {
  // dlopen searches its caller's run path before the system's folders and gives up
  // at the first unloadable file of the name: $ORIGIN would find the one beside
  // the library again, after the loader has already passed it over.
  void* lib = dlopen((Install("") + "/libQuenloLED.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(lib, RTLD_DI_LINKMAP, &map), 0);
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    EXPECT_NE(d->d_tag, DT_RUNPATH);
    EXPECT_NE(d->d_tag, DT_RPATH);
  }
  dlclose(lib);
}

TEST(Led, ExportsNothingElse) {
  // Only the listed names are visible to a host.
  std::string dir = Install("");
  Library lib(dir + "/libQuenloLED.so");
  for (const char* hidden : {"LoadLibraryW", "GetProcAddressW", "_Z12LoadLibraryWPKDs"}) {
    EXPECT_FALSE(lib.Has(hidden)) << hidden;
  }
}

}  // namespace
