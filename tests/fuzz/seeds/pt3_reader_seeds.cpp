#include "formats/pt3_reader_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

// A ProTracker 3.6 image that puts the Turbo Sound question. (The other PT3 seeds are compiled
// from the text fixtures.)
TSeeds Pt3ReaderSeeds() {
  ImageBuilder suspect = Suspect36Image();
  return {{"maybe_36_pair", suspect.Bytes()}};
}

}  // namespace nebrix::fuzz_seeds
