/*
 * Hands out the ASC importer test's main image as one seed.
 */
#include "formats/asc_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds AscSeeds() {
  const AscImage a = MainImage();
  return {{"main", FileBytes(a.img.Data(), a.img.Size())}};
}

}  // namespace nebrix::fuzz_seeds
