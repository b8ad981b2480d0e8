#include "base/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/messages.h"
#include "testing/fixture.h"
#include "testing/run_tool.h"

namespace {

namespace fs = std::filesystem;

class WholeFileTest : public MolvDirTest {
 protected:
  static bool put(const std::string& name, const std::string& text, bool written = true) {
    return writeWholeFile(name, [&](FILE* file) {
      return std::fwrite(text.data(), 1, text.size(), file) == text.size() && written;
    });
  }
  static mode_t modeOf(const std::string& name) {
    struct stat info {};
    stat(name.c_str(), &info);
    return info.st_mode & 07777;
  }
};

// A name takes the file only when all of it was written; a failed write leaves the old
// file as it was and nothing under a hidden name.
TEST_F(WholeFileTest, ReplacesOnlyWhenWhole) {
  EXPECT_TRUE(put("a", "new"));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(modeOf("a"), 0666 & ~mask);
  EXPECT_FALSE(put("a", "cut", false));
  EXPECT_EQ(readWholeFile("a"), "new");
  fs::create_symlink("/dev/full", "full");
  EXPECT_FALSE(put("full", "x"));  // a device is written in place: the write fails
  EXPECT_TRUE(fs::is_symlink("full"));
  EXPECT_FALSE(put("missing/b", "x"));
  // a and full (not read: /dev/full never ends)
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

// What a name stands for: a symbolic link's file is replaced and the link kept; a file
// the run may not write, or a folder, is refused and left; a replaced file keeps its mode.
TEST_F(WholeFileTest, NamesOfEveryKind) {
  fs::create_directory("d");
  ASSERT_TRUE(put("d/real", "old"));
  fs::create_symlink("d/real", "link");
  EXPECT_TRUE(put("link", "new"));
  EXPECT_TRUE(fs::is_symlink("link"));
  EXPECT_EQ(readWholeFile("d/real"), "new");

  chmod("d/real", 0640);
  EXPECT_TRUE(put("d/real", "newer"));
  EXPECT_EQ(modeOf("d/real"), 0640u);

  fs::create_directory("folder");
  EXPECT_FALSE(put("folder", "x"));
  EXPECT_TRUE(fs::is_directory("folder"));
  if (geteuid() != 0) {  // root writes any file
    chmod("d/real", 0440);
    EXPECT_FALSE(put("d/real", "x"));
    EXPECT_EQ(readWholeFile("d/real"), "newer");
  }
  EXPECT_TRUE(put("/dev/null", "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator("d"), fs::directory_iterator()), 1);
}

// A fatal error while files are open: the one kept on it takes its name as far as it got,
// every other open one goes.
TEST_F(WholeFileTest, FatalErrorSettlesOpenFiles) {
  auto fatalWhileOpen = [] {
    WholeFile kept, other;
    kept.open("kept");
    other.open("other");
    std::fputs("part", kept.file());
    std::fputs("gone", other.file());
    kept.keepOnFatalError();
    fatalError("stop\n");
  };
  EXPECT_EXIT(fatalWhileOpen(), testing::ExitedWithCode(1), "stop");
  EXPECT_EQ(readWholeFile("kept"), "part");
  EXPECT_EQ(scratchFiles().size(), 1u);
}

}  // namespace
