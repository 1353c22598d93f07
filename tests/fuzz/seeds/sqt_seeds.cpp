#include "formats/sqt_import_test.cpp"
#include "seeds.h"

namespace nebrix::fuzz_seeds {

// The image as saved, before the loader relocates it.
TSeeds SqtSeeds() {
  const Image im = RawModule();
  return {{"main", FileBytes(im.data(), im.size())}};
}

}  // namespace nebrix::fuzz_seeds
