/*
 * Builds the STC importer test's main image, then copies it into one seed.
 */
#include "formats/stc_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds StcSeeds() {
  StcImage s = MainImage();
  const ImageBuilder& img = s.Build();
  return {{"main", FileBytes(img.Data(), img.Size())}};
}

}  // namespace nebrix::fuzz_seeds
