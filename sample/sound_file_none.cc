// The build without libsndfile: no sound file other than the bank's own formats is read.

#include "sample/sound_file.h"

bool readSoundFile(const std::string& path, PcmSound&, std::string& error) {
  error = "reading " + path +
          " needs libsndfile (Debian package libsndfile1), which this molv was built without";
  return false;
}
