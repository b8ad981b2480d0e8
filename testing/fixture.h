#pragma once
// A fixture for in-process tests: fresh process-wide state, and an image built in code
// opened as the run's ROM image.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/state.h"
#include "rom/rom.h"
#include "testing/rom_builder.h"
#include "testing/run_tool.h"

class MolvTest : public testing::Test {
 protected:
  void SetUp() override { resetRunState(); }
  void TearDown() override { resetRunState(); }

  /// Writes `image` to a scratch file and opens it as the run's image, probing the byte
  /// order as the run does.
  void openImage(const RomBuilder& image, bool byteSwapped = false) {
    ASSERT_TRUE(romOpen(writeTempImage(image, byteSwapped).c_str()));
    romSetByteSwapped(byteSwapped);
  }

  /// Stores `args` (after the program name) as the run's arguments.
  void setArguments(std::vector<std::string> args) {
    arguments_ = {"molv"};
    arguments_.insert(arguments_.end(), args.begin(), args.end());
    pointers_.clear();
    for (std::string& a : arguments_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
    storeArguments(static_cast<int>(arguments_.size()), pointers_.data());
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};
