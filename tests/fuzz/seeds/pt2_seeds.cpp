/*
 * Copies the PT2 importer test's main image into one seed.
 */
#include "formats/pt2_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds Pt2Seeds() {
  const Pt2Image p = MainImage();
  return {{"main", FileBytes(p.img.Data(), p.img.Size())}};
}

}  // namespace nebrix::fuzz_seeds
