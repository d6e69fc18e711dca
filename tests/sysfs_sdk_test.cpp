// The Linux LED-class stand-in for the vendor SDK, against a temporary sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "support/audio.h"
#include "support/library.h"

namespace {

// Drives the flash-on and flash-off exports of a built library against a made-up LED folder in a
// temporary directory, and judges them by return code and by what the files then hold. The fixture
// points the library at the folder through QUENLO_LEDS_ROOT; a test fills it, calls the two
// functions and looks at brightness. Read gives the first line without its newline, and an empty
// string for a missing file, so the spoiled trees are compared through Snapshot instead.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

// What a path holds, as far as a write could change it.
std::string Snapshot(const std::string& path) {
  struct stat st;
  // lstat reports a link as itself, so a link counts as "(not a file)" and its target has to be
  // looked at by its own path.
  if (lstat(path.c_str(), &st) != 0) return "(none)";
  // The type is checked before opening: reading a FIFO with no writer would block here.
  if (!S_ISREG(st.st_mode)) return "(not a file)";
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void AddLed(const std::string& root, const std::string& name, int max) {
  std::string dir = root + "/" + name;
  mkdir(dir.c_str(), 0755);
  // Each temporary stream closes at the end of its statement, so the text is on disk before the
  // library looks.
  std::ofstream(dir + "/max_brightness") << max << "\n";
  std::ofstream(dir + "/brightness") << "0\n";
}

class SysfsSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testaudio::TempDir();
    // sdk_ is already loaded when this runs, so the library must read the variable when it is
    // called, not when it is loaded.
    setenv("QUENLO_LEDS_ROOT", root_.c_str(), 1);
    on_ = sdk_.Get<int()>("SmiCameraFlashTurnOn");
    off_ = sdk_.Get<int()>("SmiCameraFlashTurnOff");
  }
  void TearDown() override { unsetenv("QUENLO_LEDS_ROOT"); }

  Library sdk_{QUENLO_SDK_SYSFS};
  std::string root_;
  int (*on_)() = nullptr;
  int (*off_)() = nullptr;
};

TEST_F(SysfsSdk, OnWritesMaxBrightnessAndOffWritesZero) {
  AddLed(root_, "input3::capslock", 1);
  AddLed(root_, "white:flash", 255);
  ASSERT_EQ(on_(), 0);
  EXPECT_EQ(Read(root_ + "/white:flash/brightness"), "255");
  // The keyboard light has a maximum too, but its name is not that of a flash, so it must stay
  // dark.
  EXPECT_EQ(Read(root_ + "/input3::capslock/brightness"), "0");
  ASSERT_EQ(off_(), 0);
  EXPECT_EQ(Read(root_ + "/white:flash/brightness"), "0");
}

// Both names qualify; "white:torch" sorts before "yellow:flash", so it alone gets its maximum, 15.
TEST_F(SysfsSdk, TorchCountsAndTheFirstByNameIsChosen) {
  AddLed(root_, "white:torch", 15);
  AddLed(root_, "yellow:flash", 7);
  ASSERT_EQ(on_(), 0);
  EXPECT_EQ(Read(root_ + "/white:torch/brightness"), "15");
  EXPECT_EQ(Read(root_ + "/yellow:flash/brightness"), "0");
}

TEST_F(SysfsSdk, NoLedIsAnErrorNotACrash) {
  AddLed(root_, "green:status", 1);
  EXPECT_NE(on_(), 0);
  EXPECT_NE(off_(), 0);
  // The root itself is absent now, not just without a flash.
  setenv("QUENLO_LEDS_ROOT", (root_ + "/missing").c_str(), 1);
  EXPECT_NE(on_(), 0);
}

// 2147483647 is the largest maximum accepted; the next number up is among the refused cases below.
// The second pass reuses the folder: mkdir fails harmlessly and the streams truncate the old
// files.
TEST_F(SysfsSdk, MaxBrightnessUpToIntMaxWithOrWithoutNewline) {
  for (const char* max : {"2147483647\n", "1"}) {
    std::string dir = root_ + "/white:flash";
    mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/max_brightness") << max;
    std::ofstream(dir + "/brightness") << "0\n";
    ASSERT_EQ(on_(), 0) << max;
    // Read drops the newline, so both sides are brought to exactly one: "1" is compared as "1\n".
    EXPECT_EQ(Read(dir + "/brightness") + "\n",
              std::string(max).back() == '\n' ? max : std::string(max) + "\n");
  }
}

// Each tree holds one LED named like a flash with one thing wrong: both switches
// report "no LED", write nothing, create nothing and never block.
TEST_F(SysfsSdk, HostileLedTreesAreNoLed) {
  const std::string led = "white:flash";
  auto maxIs = [](const char* text) {
    return [text](const std::string& dir) { std::ofstream(dir + "/max_brightness") << text; };
  };
  auto fifo = [](const char* name) {
    return [name](const std::string& dir) {
      // mkfifo fails on an existing path, so the regular file has to go first.
      unlink((dir + "/" + name).c_str());
      mkfifo((dir + "/" + name).c_str(), 0644);
    };
  };
  auto folder = [](const char* name) {
    return [name](const std::string& dir) {
      unlink((dir + "/" + name).c_str());
      mkdir((dir + "/" + name).c_str(), 0755);
    };
  };
  auto linked = [this](const char* name) {
    return [this, name](const std::string& dir) {
      std::string target = root_ + "/outside";
      // The target holds text that would be fine in a regular file, so the link is the only thing
      // wrong.
      std::ofstream(target) << (std::string(name) == "brightness" ? "7\n" : "255\n");
      unlink((dir + "/" + name).c_str());
      symlink(target.c_str(), (dir + "/" + name).c_str());
    };
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"negative maximum", maxIs("-5\n")},
      {"zero maximum", maxIs("0\n")},
      {"hexadecimal maximum", maxIs("0x1f\n")},
      {"maximum past INT_MAX", maxIs("2147483648\n")},
      {"maximum past 64 bits", maxIs("99999999999999999999999\n")},
      {"empty maximum", maxIs("")},
      {"just a newline", maxIs("\n")},
      {"junk after the maximum", maxIs("255 lumens\n")},
      {"a second line", maxIs("255\n1\n")},
      {"leading space", maxIs(" 255\n")},
      {"plus sign", maxIs("+255\n")},
      {"maximum is a FIFO", fifo("max_brightness")},
      {"maximum is a folder", folder("max_brightness")},
      {"maximum is a link", linked("max_brightness")},
      {"no brightness file", [](const std::string& dir) { unlink((dir + "/brightness").c_str()); }},
      {"brightness is a FIFO", fifo("brightness")},
      {"brightness is a folder", folder("brightness")},
      {"brightness is a link", linked("brightness")},
      {"the LED is a FIFO",
       [](const std::string& dir) {
         std::string cmd = "rm -rf '" + dir + "'";
         ASSERT_EQ(std::system(cmd.c_str()), 0);
         mkfifo(dir.c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    std::string cmd = "rm -rf '" + root_ + "'/*";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    AddLed(root_, led, 255);
    // 7 is neither the 0 of off nor the 255 of on, so a write by either switch shows.
    std::ofstream(root_ + "/" + led + "/brightness") << "7\n";
    std::string dir = root_ + "/" + led;
    c.spoil(dir);
    std::map<std::string, std::string> before;
    // The link target is watched as well, to catch a write that follows the link; where a file is
    // absent, "(none)" catches its creation.
    for (const std::string& file : {dir + "/brightness", root_ + "/outside"}) before[file] = Snapshot(file);
    alarm(10);  // a blocked open ends the test rather than hanging it
    EXPECT_EQ(on_(), -1) << c.what;
    EXPECT_EQ(off_(), -1) << c.what;
    alarm(0);
    for (const auto& file : before)
      EXPECT_EQ(Snapshot(file.first), file.second) << c.what << ": " << file.first;
  }
}

}  // namespace
