// The build without libsoxr: a sound at another rate than its bank's is not resampled.

#include "sample/sound_file.h"

bool resampleSound(PcmSound& sound, int32_t rate, std::string& error) {
  if (sound.rate == rate) return true;
  error = "resampling needs libsoxr (Debian package libsoxr0), which this molv was built without";
  return false;
}
