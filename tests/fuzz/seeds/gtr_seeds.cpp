/*
 * Returns the GTR importer test's main file as one seed.
 */
#include "formats/gtr_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds GtrSeeds() {
  return {{"main", MainImage().File()}};
}

}  // namespace nebrix::fuzz_seeds
