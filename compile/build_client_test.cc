// A built bank as a player hears it: its extraction's soundfont loaded into FluidSynth plays
// the encoded note at its pitch, held by its loop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "testing/bank_image.h"  // sineWave
#include "testing/clients.h"
#include "testing/run_tool.h"

TEST(BuildClient, FluidSynthPlaysTheBuiltBank) {
  TempDir dir;
  // 441 Hz at 22050 Hz, looped over whole cycles after its first tenth of a second.
  const std::vector<int16_t> tone = sineWave(22050, 50, 12000);
  Bytes format, data, sampler, body, file;
  constexpr ByteOrder kLittle = ByteOrder::Little;
  for (uint32_t value : {1u, 1u}) append16(format, value, kLittle);
  for (uint32_t value : {22050u, 44100u}) append32(format, value, kLittle);
  for (uint32_t value : {2u, 16u}) append16(format, value, kLittle);
  for (int16_t value : tone) append16(data, uint16_t(value), kLittle);
  for (uint32_t value : {0u, 0u, 45351u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 2200u, 22049u, 0u, 0u})
    append32(sampler, value, kLittle);
  appendText(body, "WAVE");
  appendChunk(body, "fmt ", format, kLittle);
  appendChunk(body, "data", data, kLittle);
  appendChunk(body, "smpl", sampler, kLittle);
  appendChunk(file, "RIFF", body, kLittle);
  std::ofstream(dir.file("tone.wav"), std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  std::ofstream(dir.file("bank.inst"))
      << "sound S { use (\"tone.wav\"); }\ninstrument I { sound = S; }\n"
         "bank B { sampleRate = 22050; instrument [0] = I; }\n";
  const std::string command = "cd '" + dir.path() +
                              "' && '" MOLV_BINARY "' /q /build bank.inst && '" MOLV_BINARY
                              "' /q /sf2 bank.sf2 bank.ctl </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  Synth synth(dir.file("bank.sf2"));
  ASSERT_TRUE(synth.loaded());
  ASSERT_EQ(synth.presets().size(), 1u);
  // Two seconds of key 60 (the key map's base): the loop holds the note past the sample.
  const std::vector<int16_t> played = synth.play(0, 0, 60, 2 * Synth::kRate);
  const int crossings = risingCrossings(played, Synth::kRate, 2 * Synth::kRate);
  EXPECT_NEAR(crossings, 441, 5);
  EXPECT_GT(rms(played, Synth::kRate, 2 * Synth::kRate), 500.0);
}
