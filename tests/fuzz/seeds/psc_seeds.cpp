/*
 * Builds the PSC importer test's image and returns one seed.
 */
#include "formats/psc_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds PscSeeds() {
  const Image img = BuildPsc();
  return {{"main", FileBytes(img.Data(), img.Size())}};
}

}  // namespace nebrix::fuzz_seeds
