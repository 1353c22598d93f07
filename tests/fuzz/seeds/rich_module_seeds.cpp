/*
 * Exposes the round-trip test's module to the seed generator, uncompiled.
 */
#include "formats/pt3_roundtrip_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

std::unique_ptr<TModule> RichSeedModule() {
  return RichModule();
}

}  // namespace nebrix::fuzz_seeds
