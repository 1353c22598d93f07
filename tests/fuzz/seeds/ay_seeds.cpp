/*
 * Returns the AY container test's own file as one seed.
 */
#include "formats/ay_container_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

TSeeds AySeeds() {
  return {{"container", Container().File()}};
}

}  // namespace nebrix::fuzz_seeds
