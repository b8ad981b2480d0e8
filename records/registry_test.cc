/*
 * Checks how registry entries get their names, how an image offset finds or creates an entry, and
 * when the registry ends the run. The fixture opens an image and adds entry 0, so the first
 * structure a test registers gets index 1. Lookups take their key from the current image position,
 * so each registration follows a romSeek. The naming test adds no entries: it sets the template
 * and walk indices that name generation reads and compares the resulting text. Fatal paths are
 * checked as process exits with status 1 and an exact message.
 */
#include "records/registry.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace {

class RegistryTest : public MolvTest {
 protected:
  void SetUp() override {
    MolvTest::SetUp();
    RomBuilder image;
    // The size sets the limit that BookCountBeyondTheImageIsFatal relies on, so the two must
    // change together.
    image.resize(0x100000);
    openImage(image);
    addNullEntry();
  }

  static std::string nameFor(const std::string& pattern, StructKind kind, const char* tag,
                             int16_t bank, int16_t instrument, int16_t sound, int32_t index) {
    runOptions.namingTemplate = pattern;
    // Name generation reads these shared indices rather than taking them as arguments, so they
    // must be set before the call.
    walkIndices = {bank, instrument, sound};
    char name[32];
    generateStructName(name, kind, index, tag);
    return name;
  }
};

struct NameCase {
  const char* pattern;
  StructKind kind;
  const char* tag;
  int16_t bank, instrument, sound;
  int32_t index;
  const char* expected;
};

// Kind codes are compared by number: %i needs a code above KindBank (31) and %s one above
// KindInstrument (47). KindNInstrument is 46, so it gets an instrument number but no sound number.
TEST_F(RegistryTest, NamesFollowTheTemplate) {
  // A template without %t gets the tag appended at the end. Reading stops once the name passes 25
  // characters, so the 26 letters leave ABCD unread and "Sound" fills the name to 31. In the last
  // case 24 letters and 00005 make 29, leaving room for only "So".
  const NameCase cases[] = {
      {"%t%2i%2s", KindBankFile, "File", 0, 3, 1, 1, "File"},
      {"%t%2i%2s", KindBank, "Bank", 0, 3, 1, 2, "Bank"},
      {"%t%2i%2s", KindInstrument, "Inst", 0, 3, 1, 3, "Inst03"},
      {"%t%2i%2s", KindInstrument, "Inst", 0, 123, 1, 3, "Inst123"},
      {"%t%2i%2s", KindSound, "Sound", 0, 3, 1, 4, "Sound0301"},
      {"%t%2i%2s", KindEnvelope, "Envp", 0, 3, 1, 5, "Envp0301"},
      {"%t%2i%2s", KindAdpcmBook, "Book", 0, 3, 1, 5, "Book0301"},
      {"%t%2i%2s", KindNDirectory, "NFile", 0, 2, 5, 1, "NFile"},
      {"%t%2i%2s", KindNInstrument, "NInst", 0, 2, 5, 2, "NInst02"},
      {"%t%2i%2s", KindNLoop, "NLoop", 0, 2, 5, 2, "NLoop0205"},
      {"%t_%3c", KindBankFile, "File", 0, 0, 0, 1, "File_000"},
      {"%t_%3c", KindBank, "Bank", 0, 0, 0, 2, "Bank_001"},
      {"%2b%2i%2s", KindSound, "Sound", 1, 0, 4, 9, "010004Sound"},
      {"", KindSound, "Sound", 1, 2, 3, 9, "Sound"},
      {"abcdefghijklmnopqrstuvwxyzABCD", KindSound, "Sound", 0, 0, 0, 9,
       "abcdefghijklmnopqrstuvwxyzSound"},
      {"%t-%t", KindKeyMap, "Keym", 0, 0, 0, 9, "Keym-Keym"},
      {"%5i", KindBank, "Bank", 0, 7, 0, 9, "Bank"},
      {"%i", KindInstrument, "Inst", 0, 7, 0, 9, "7Inst"},
      {"%3i", KindInstrument, "Inst", 0, 7, 0, 9, "007Inst"},
      {"%x%3x%03x%%%T", KindSound, "Sound", 0, 0, 0, 9, "%0x%3x%03x%0%%0TSound"},
      {"%t%", KindSound, "Sound", 0, 0, 0, 9, "Sound"},      // a trailing "%" ends the name
      {"ab%12", KindSound, "Sound", 0, 0, 0, 9, "abSound"},  // so does "%" and digits
      // Wide numbers are cut to 31 characters.
      {"%t%40c", KindSound, "Sound", 0, 0, 0, 6, "Sound00000000000000000000000000"},
      {"abcdefghijklmnopqrstuvwx%5c", KindSound, "Sound", 0, 0, 0, 6,
       "abcdefghijklmnopqrstuvwx00005So"},
  };
  for (const NameCase& c : cases)
    EXPECT_EQ(nameFor(c.pattern, c.kind, c.tag, c.bank, c.instrument, c.sound, c.index), c.expected)
        << c.pattern;
}

TEST_F(RegistryTest, LookupByOffsetWhateverTheKind) {
  romSeek(0x40);
  auto first = registerStruct<ALKeyMap>(KindKeyMap, "Keym");
  ASSERT_TRUE(first.isNew);
  EXPECT_EQ(first.index, 1);
  EXPECT_EQ(structRegistry[1].romOffset, 0x40);
  EXPECT_EQ(first.record->keyBase, 0);  // zero-filled

  romSeek(0x80);
  auto sound = registerStruct<ALSound>(KindSound, "Sound");
  EXPECT_TRUE(sound.isNew);
  EXPECT_EQ(runCounters.sounds, 1);

  // The book count of 2 has no effect here, and the caller gets a null record pointer.
  romSeek(0x40);  // another kind at a recorded offset gets the existing entry
  auto again = registerStruct<ALADPCMBook>(KindAdpcmBook, "Book", 2);
  EXPECT_FALSE(again.isNew);
  EXPECT_EQ(again.index, 1);
  EXPECT_EQ(structRegistry[1].kind, KindKeyMap);
  EXPECT_EQ(runCounters.reused, 1);

  romSeek(0x80);
  registerStruct<ALSound>(KindSound, "Sound");
  EXPECT_EQ(runCounters.sounds, 1);  // reuse counts no sound
  EXPECT_EQ(runCounters.reused, 2);
  EXPECT_EQ(structRegistry.size(), 3u);

  // Entry 0 also has offset 0 but is not in the offset map, so this appends index 3.
  romSeek(0);  // entry 0 is never matched
  EXPECT_TRUE(registerStruct<ALBankFile>(KindBankFile, "File", 3).isNew);
  EXPECT_EQ(recordAt<ALBankFile>(3)->banks.size(), 3u);
}

TEST_F(RegistryTest, CountersFollowKinds) {
  const StructKind kinds[] = {KindBank,  KindInstrument, KindNInstrument,
                              KindSound, KindNSound,     KindWaveTable};
  int32_t offset = 0x10;
  for (StructKind kind : kinds) {
    // Stepping before each seek gives every kind its own offset, which keeps the reused count at
    // 0.
    romSeek(offset += 0x10);
    lookupOrAppendEntry(kind, "X", 0);
  }
  EXPECT_EQ(runCounters.banks, 1);
  EXPECT_EQ(runCounters.instruments, 2);
  EXPECT_EQ(runCounters.sounds, 2);
  EXPECT_EQ(runCounters.reused, 0);
}

TEST_F(RegistryTest, FullRegistryStopsTheRun) {
  // Entry 0 takes one slot, so 4095 more fill the table.
  for (int32_t i = 1; i < kRegistrySlots; ++i) {
    romSeek(i * 4);
    ASSERT_TRUE(lookupOrAppendEntry(KindEnvelope, "Envp", 0).isNew);
  }
  EXPECT_EQ(structRegistry.size(), 4096u);
  romSeek(4);  // a lookup that finds an entry never fails
  EXPECT_FALSE(lookupOrAppendEntry(KindEnvelope, "Envp", 0).isNew);
  // The filled offsets are multiples of 4, so 3 matches none and the lookup reaches the capacity
  // check.
  romSeek(3);
  EXPECT_EXIT(lookupOrAppendEntry(KindEnvelope, "Envp", 0), testing::ExitedWithCode(1),
              "^Ran out of struct space \\(max 4096\\)\n$");
}

TEST_F(RegistryTest, BookCountBeyondTheImageIsFatal) {
  romSeek(0x100);
  // 0x100000 bytes hold 32768 predictors at 32 bytes each; one more is bogus.
  EXPECT_TRUE(registerStruct<ALADPCMBook>(KindAdpcmBook, "Book", 32768).isNew);
  // The offset match returns before the count is checked, so even this huge count passes.
  romSeek(0x100);  // an existing entry is still reused
  EXPECT_FALSE(registerStruct<ALADPCMBook>(KindAdpcmBook, "Book", 0x7FFFFFFF).isNew);
  // A fresh offset is needed to reach the check: 32 * 32769 is 1048608, above the image's 1048576
  // bytes.
  romSeek(0x200);
  EXPECT_EXIT(registerStruct<ALADPCMBook>(KindAdpcmBook, "Book", 32769), testing::ExitedWithCode(1),
              "^\nAbnormal termination. Bogus predictor count found: Offset 000200 - Count "
              "32769\n$");
}

}  // namespace
