/*
 * Copies the PT1 importer test's small module into one seed.
 */
#include "formats/pt1_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds Pt1Seeds() {
  const Image im = SmallModule();
  return {{"main", FileBytes(im.data(), im.size())}};
}

}  // namespace nebrix::fuzz_seeds
