#include "rom/mapped.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/fixture.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOLV_TEST_ASAN 1
#endif
#endif
#ifdef MOLV_TEST_ASAN
constexpr bool kSanitized = true;  // the sanitizer reports a stray SIGBUS itself
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kPage = 4096;

class MappedReadTest : public MolvTest {
 protected:
  void TearDown() override {
    if (mapping_) munmap(mapping_, length_);
    MolvTest::TearDown();
  }
  // Opens an image of `pages` pages, maps it and cuts the file to `kept` pages.
  const uint8_t* mapCut(size_t pages, size_t kept) {
    path_ = writeTempImage(cartridgeImage(static_cast<uint32_t>(pages * kPage)).put8(1, 7));
    EXPECT_TRUE(romOpen(path_.c_str()));
    length_ = pages * kPage;
    mapping_ = mmap(nullptr, length_, PROT_READ, MAP_PRIVATE, romImage.file, 0);
    EXPECT_NE(mapping_, MAP_FAILED);
    EXPECT_EQ(truncate(path_.c_str(), static_cast<off_t>(kept * kPage)), 0);
    return static_cast<const uint8_t*>(mapping_);
  }
  std::string path_;
  void* mapping_ = nullptr;
  size_t length_ = 0;
};

// A touch past the cut inside a guarded read is the image-changed fault, from any depth of
// nested guards; pages the file still holds read as ever.
TEST_F(MappedReadTest, TouchPastTheCutIsTheImageChangedFault) {
  const volatile uint8_t* bytes = mapCut(3, 1);
  uint8_t seen = 0;
  readMapped(const_cast<const uint8_t*>(bytes), 3 * kPage, [&] { seen = bytes[1]; });
  EXPECT_EQ(seen, 7);
  const std::string message = "^Image " + path_ + " changed while it was being read\n$";
  EXPECT_EXIT(
      readMapped(const_cast<const uint8_t*>(bytes), 3 * kPage, [&] { seen = bytes[kPage]; }),
      testing::ExitedWithCode(1), message);
  EXPECT_EXIT(readMapped(const_cast<const uint8_t*>(bytes), 3 * kPage,
                         [&] {
                           int other = 0;
                           readMapped(&other, sizeof other, [&] { seen = bytes[2 * kPage + 5]; });
                         }),
              testing::ExitedWithCode(1), message);
}

// A fault outside every guarded range, or after the guarded read ended, keeps its usual
// action.
TEST_F(MappedReadTest, OtherFaultsKeepTheirAction) {
  const volatile uint8_t* bytes = mapCut(2, 1);
  auto diedOfBusError = [](int status) {
    return kSanitized || (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS);
  };
  const char* report = kSanitized ? "BUS" : "";
  uint8_t seen = 0;
  EXPECT_EXIT(readMapped(&seen, 1, [&] { seen = bytes[kPage]; }), diedOfBusError, report);
  readMapped(const_cast<const uint8_t*>(bytes), 2 * kPage, [&] { seen = bytes[0]; });
  EXPECT_EXIT(seen = bytes[kPage], diedOfBusError, report);
}

}  // namespace
