#pragma once
// Fixtures for in-process tests: fresh process-wide state, and an image built in code
// opened as the run's ROM image; optionally run inside a scratch directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/state.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "rom/rom.h"
#include "testing/rom_builder.h"
#include "testing/run_tool.h"

/// An empty image of `size` bytes whose first word marks it as a cartridge, so that its
/// byte-swapped form is recognised as such.
inline RomBuilder cartridgeImage(uint32_t size) {
  RomBuilder rom;
  rom.put32(0, 0x80371240).resize(size);
  return rom;
}

/// Runs molv in-process with `args` (after the program name) into `run`, from a fresh
/// context; returns the exit status. Both streams are captured into `out` and `err`.
inline int runCaptured(RunContext& run, std::vector<std::string> args, std::string& out,
                       std::string& err) {
  args.insert(args.begin(), "molv");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  run = RunContext{};
  const int status = runMolv(run, static_cast<int>(args.size()), argv.data());
  err = testing::internal::GetCapturedStderr();
  out = testing::internal::GetCapturedStdout();
  return status;
}

/// As above, with standard output returned in `out` when given and the rest dropped.
inline int runCaptured(RunContext& run, std::vector<std::string> args, std::string* out = nullptr) {
  std::string printed, err;
  const int status = runCaptured(run, std::move(args), printed, err);
  if (out) *out = std::move(printed);
  return status;
}

/// Fresh process-wide state around each test, with helpers to open an image and set the
/// run's arguments.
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

/// MolvTest run inside a fresh scratch directory, where the files under test land; the
/// previous working directory is restored afterwards.
class MolvDirTest : public MolvTest {
 protected:
  void SetUp() override {
    MolvTest::SetUp();
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(scratchDir_.path());
  }
  void TearDown() override {
    std::filesystem::current_path(previousDir_);
    MolvTest::TearDown();
  }

  /// The scratch directory the test runs in.
  const TempDir& scratchDir() const { return scratchDir_; }

  /// Every file in the scratch directory: name → contents.
  std::map<std::string, std::string> scratchFiles() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir_.path()))
      found[entry.path().filename().string()] = readWholeFile(entry.path().string());
    return found;
  }

  /// Removes every file from the scratch directory.
  void clearScratchDir() const {
    for (const auto& entry : std::filesystem::directory_iterator(scratchDir_.path()))
      std::filesystem::remove(entry.path());
  }

 private:
  TempDir scratchDir_;
  std::filesystem::path previousDir_;
};
