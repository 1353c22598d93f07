/*
 * Builds the FTC importer test's image and returns one seed.
 */
#include "formats/ftc_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds FtcSeeds() {
  const Image img = BuildFtc();
  return {{"main", FileBytes(img.Data(), img.Size())}};
}

}  // namespace nebrix::fuzz_seeds
