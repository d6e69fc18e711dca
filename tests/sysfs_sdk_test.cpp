// The Linux LED-class stand-in for the vendor SDK, against a temporary sysfs tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/audio.h"
#include "support/library.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  return s;
}

void AddLed(const std::string& root, const std::string& name, int max) {
  std::string dir = root + "/" + name;
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/max_brightness") << max << "\n";
  std::ofstream(dir + "/brightness") << "0\n";
}

class SysfsSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testaudio::TempDir();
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
  EXPECT_EQ(Read(root_ + "/input3::capslock/brightness"), "0");
  ASSERT_EQ(off_(), 0);
  EXPECT_EQ(Read(root_ + "/white:flash/brightness"), "0");
}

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
  setenv("QUENLO_LEDS_ROOT", (root_ + "/missing").c_str(), 1);
  EXPECT_NE(on_(), 0);
}

}  // namespace
