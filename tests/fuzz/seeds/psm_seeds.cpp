/*
 * Returns the PSM importer test's main file as one seed.
 */
#include "formats/psm_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds PsmSeeds() {
  return {{"main", MainImage().File()}};
}

}  // namespace nebrix::fuzz_seeds
