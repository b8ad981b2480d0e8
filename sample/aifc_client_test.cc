// The AIFF files /aifc writes as libsndfile reads them: frames, rate, and the sustain loop
// between the two markers as the file's instrument.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <optional>
#include <string>

#include "testing/bank_image.h"
#include "testing/clients.h"
#include "testing/run_tool.h"

// Runs the built program through the shell from a fresh directory, where it leaves its output,
// then opens the resulting AIFF file with libsndfile. The rate must be the bank's 32000, not a
// default. Frames are whole 16-bit points, so 101 bytes give 50 and the loop 0 to 50 of that case
// just fits.
TEST(AiffClient, LibsndfileReadsFramesRateAndLoop) {
  const struct {
    const char* what;
    std::optional<LoopSpec> loop;
    int32_t bytes;
  } cases[] = {
      {"looped", LoopSpec{10, 90, 0xFFFFFFFF}, 200},
      {"no loop", std::nullopt, 200},
      {"odd length", LoopSpec{0, 50, 1}, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BankImage b;
    const uint32_t sound = b.addSound(b.addRawWave(sineWave(100, 20, 8000), c.loop, c.bytes));
    const RomBuilder rom = b.image({b.addBank({b.addInstrument({sound})}, 0, 32000)});
    TempDir dir;
    const std::string command = "cd '" + dir.path() +
                                "' && '" MOLV_BINARY "' /q /c 0x1000 /t 0x100000 /aifc '" +
                                writeTempImage(rom) + "' </dev/null 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const WavInstrument aiff = readWavInstrument(dir.file("@000000.AIFF"));
    ASSERT_TRUE(aiff.opened);
    EXPECT_EQ(aiff.frames, c.bytes / 2);
    EXPECT_EQ(aiff.sampleRate, 32000);
    EXPECT_EQ(aiff.present, c.loop.has_value());
    if (!c.loop) continue;
    EXPECT_EQ(aiff.baseNote, 60);
    EXPECT_EQ(aiff.loopCount, 1);
    EXPECT_EQ(aiff.loopMode, SF_LOOP_FORWARD);
    // The markers keep the record's end, which is one past the last looped point: 90 comes back as
    // 90, not 89.
    EXPECT_EQ(aiff.loopStart, c.loop->start);
    EXPECT_EQ(aiff.loopEnd, c.loop->end);
  }
}
