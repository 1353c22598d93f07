#include "formats/fls_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

// As saved at address 0, and at 0x8000 (which the loader's relocation has to find).
TSeeds FlsSeeds() {
  const Image at0 = BuildFls();
  const Image at8000 = SavedAt(at0, 0x8000);
  return {{"saved_at_0", FileBytes(at0.Data(), at0.Size())},
          {"saved_at_8000", FileBytes(at8000.Data(), at8000.Size())}};
}

}  // namespace nebrix::fuzz_seeds
