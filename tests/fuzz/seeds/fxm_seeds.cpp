#include "formats/fxm_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

// Plain files: a small looping song, and one with amplitude and tone programs.
TSeeds FxmSeeds() {
  return {{"small_song", importd::FxmFile(SmallSong(), kLoad)},
          {"instrument_song", importd::FxmFile(InstrumentSong(), kLoad)}};
}

}  // namespace nebrix::fuzz_seeds
