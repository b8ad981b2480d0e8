#include "rom/put.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The room after a span in images given as text: '0' a zero byte, 'F' a 0xFF byte, any other
// letter a byte of other data. Offsets are image offsets, so multiples of 16 count from 0.
TEST(PutRoom, EndsAtTheImageEndOrBeforeTheNextOtherByte) {
  struct Case {
    std::string image;
    int64_t spanEnd, roomEnd;
  };
  const std::string sixteen(16, '0');
  const std::vector<Case> cases = {
      {"ab" + std::string(30, '0'), 2, 32},                 // zeros to the image's end
      {"ab" + std::string(30, 'F'), 2, 32},                 // 0xFF to the image's end
      {"ab" + std::string(30, '0') + "x", 2, 32},           // other data on a multiple of 16
      {"ab" + std::string(35, '0') + "x", 2, 32},           // inside a 16-byte step: back to 32
      {"ab" + std::string(10, '0') + "x" + sixteen, 2, 2},  // no multiple of 16 in the run
      {"ab" + std::string(20, '0') + std::string(20, 'F'), 2, 16},  // zeros, then 0xFF: other
      {"ab" + std::string(20, 'F') + std::string(20, '0'), 2, 16},  // and the other way round
      {"abx" + sixteen, 2, 2},                                      // other data right at the end
      {"ab", 2, 2},  // a span ending at the image's end
      {"ab", 5, 5},  // or past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " from " + std::to_string(c.spanEnd));
    std::vector<uint8_t> bytes;
    for (char letter : c.image)
      bytes.push_back(letter == '0' ? 0x00 : letter == 'F' ? 0xFF : static_cast<uint8_t>(letter));
    const ImageReader read = [&bytes](int64_t offset, uint8_t* out, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        const int64_t p = offset + static_cast<int64_t>(i);
        out[i] = p < static_cast<int64_t>(bytes.size()) ? bytes[static_cast<size_t>(p)] : 0;
      }
    };
    EXPECT_EQ(freeRoomEnd(c.spanEnd, static_cast<int64_t>(bytes.size()), read), c.roomEnd);
  }
}

}  // namespace
