/*
 * Checks the codec through its two public functions. fullResult builds a record of boundary
 * values, which RoundTrip encodes, decodes and encodes again, then compares field by field at
 * chosen places. The refusal test starts from valid encodings and damages them: cut short,
 * lengthened, with another tag, or with an impossible list count. Each damaged string must decode
 * to nothing.
 */
#include "bank/result_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A result with every field away from its default, optional parts present and absent.
BankResult fullResult() {
  BankResult r;
  // Above the int32_t range, with the same 32 bits as the table's -16, so a mix-up of signedness
  // would show in the decoded values.
  r.control = 0xFFFFFFF0u;
  r.table = -16;
  r.wavOutput = true;
  r.style = BankStyle::NStyle;
  r.folder = "ctl_0C4E20";
  // The explicit length keeps the embedded zero; built from the literal alone, the string would
  // end after 18 characters.
  r.outcome = std::string("Illegal predictor \0 number", 26);
  r.ok = false;
  r.header = "CONTROL.H";
  r.soundFont = "ctl_0C4E20/x.sf2";
  r.soundFontWritten = true;
  r.soundFontTemporary = true;
  r.instrumentFile = "x.inst";
  r.instruments = 3;
  r.sounds = -4;
  r.wavs = 5;
  r.aifcs = 6;
  r.aiffs = 7;
  r.unwritten = 8;
  SoundResult keyed{"Sound0000",
                    0x123,
                    SoundResult::KeyMap{1, 2, 3, 4, 5, -6},
                    SoundResult::Envelope{-1, 127, 2000000, 9, 300},
                    100,
                    64,
                    "A000000.WAV"};
  // Both optionals are absent and the sample name is empty, so this sound encodes two zero
  // presence bytes and a zero text length.
  SoundResult bare{"Sound0001", 0x456, std::nullopt, std::nullopt, 0, 255, ""};
  InstrumentResult inst{2, false, "Inst02", 0x789, 90, 10, {keyed, bare}};
  InstrumentResult drums{-1, true, "Inst03", 0x78A, 1, 2, {}};
  // The second bank index has no instruments, which puts an empty list inside a list that is not
  // empty.
  r.banks = {BankIndexResult{0, 0x1000, 22050, {inst, drums}}, BankIndexResult{2, 0x1100, -1, {}}};
  SampleResult looped{"A000000.WAV",  0x200000,       0,
                      44100,          1600,           SampleResult::Loop{16, 1600, 0xFFFFFFFFu},
                      "A000000.AIFC", {-32768, 32767}};
  SampleResult raw{"@000001.WAV", -2, 1, 0, 0, std::nullopt, "", {}};
  r.samples = {looped, raw};
  return r;
}

// Encoding, decoding and encoding again gives the same bytes, for a full result and a
// default one; the decoded result has the values put in.
TEST(ResultCodec, RoundTrip) {
  for (const BankResult& original : {fullResult(), BankResult{}}) {
    const std::string bytes = encodeBankResult(original);
    const std::optional<BankResult> decoded = decodeBankResult(bytes);
    ASSERT_TRUE(decoded.has_value());
    // BankResult has no operator==, so the bytes stand in for the comparison. A field left out of
    // both directions would pass here; the value checks below look at the decoded record itself.
    EXPECT_EQ(encodeBankResult(*decoded), bytes);
  }
  // Dereferenced unchecked: a failed ASSERT in the loop above would already have left the test.
  const BankResult d = *decodeBankResult(encodeBankResult(fullResult()));
  EXPECT_EQ(d.control, 0xFFFFFFF0u);
  EXPECT_EQ(d.table, -16);
  EXPECT_EQ(d.style, BankStyle::NStyle);
  EXPECT_EQ(d.outcome.size(), 26u);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.sounds, -4);
  EXPECT_EQ(d.unwritten, 8);
  // ASSERT rather than EXPECT, since the lines after it index into the list.
  ASSERT_EQ(d.banks.size(), 2u);
  EXPECT_EQ(d.banks[1].sampleRate, -1);
  ASSERT_EQ(d.banks[0].instruments.size(), 2u);
  const InstrumentResult& inst = d.banks[0].instruments[0];
  EXPECT_EQ(inst.slot, 2);
  ASSERT_EQ(inst.sounds.size(), 2u);
  ASSERT_TRUE(inst.sounds[0].keyMap.has_value());
  EXPECT_EQ(inst.sounds[0].keyMap->detune, -6);
  EXPECT_EQ(inst.sounds[0].envelope->attackTime, -1);
  EXPECT_EQ(inst.sounds[0].envelope->decayTime, 2000000);
  EXPECT_FALSE(inst.sounds[1].keyMap.has_value());
  EXPECT_FALSE(inst.sounds[1].envelope.has_value());
  EXPECT_EQ(inst.sounds[1].pan, 255);
  EXPECT_TRUE(d.banks[0].instruments[1].percussion);
  ASSERT_EQ(d.samples.size(), 2u);
  EXPECT_EQ(d.samples[0].loop->count, 0xFFFFFFFFu);
  EXPECT_EQ(d.samples[0].peaks, (std::vector<int16_t>{-32768, 32767}));
  EXPECT_FALSE(d.samples[1].loop.has_value());
  EXPECT_EQ(d.samples[1].offset, -2);
}

// What a worker that died while writing leaves, or anything else, decodes to nothing.
TEST(ResultCodec, PartialOrForeignBytesAreRefused) {
  const std::string bytes = encodeBankResult(fullResult());
  // Runs from the empty string to one byte short of the whole, so cuts inside the tag, a number, a
  // text and a list are all tried.
  for (size_t length = 0; length < bytes.size(); ++length)
    EXPECT_FALSE(decodeBankResult(bytes.substr(0, length)).has_value()) << length;
  EXPECT_FALSE(decodeBankResult(bytes + "x").has_value());
  std::string foreign = bytes;
  foreign[0] = 'X';
  EXPECT_FALSE(decodeBankResult(foreign).has_value());
  // A list count far beyond the bytes left is refused before anything is allocated.
  std::string huge = encodeBankResult(BankResult{});
  // A default result ends in two empty lists, each a 4-byte count. This overwrites the first, for
  // the banks, with 0x7FFFFFFF while only 4 bytes follow it.
  huge.replace(huge.size() - 8, 4, "\xFF\xFF\xFF\x7F", 4);
  EXPECT_FALSE(decodeBankResult(huge).has_value());
}

}  // namespace
