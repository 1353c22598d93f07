// An FXM module as a plain ".fxm" file, or (NEBRIX_FUZZ_AY set to 1) an AY container holding
// one, placed into the loader's 65536-byte buffer, converted with the proposed parameters and
// checked as the loader does; then played, compiled and written as text.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/ay_container.h"
#include "formats/fxm_import.h"
#include "fuzz_support.h"

#ifndef NEBRIX_FUZZ_AY
#error "NEBRIX_FUZZ_AY must be 0 (plain file) or 1 (AY container)"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nebrix;
  std::vector<uint8_t> image(kFXMImageSize, 0);
  TFXMSource source;
  const bool read = NEBRIX_FUZZ_AY ? ReadAYContainer(data, size, image.data(), source)
                                   : ReadFXMFile(data, size, image.data(), source);
  if (!read) return 0;
  auto first = NewModule();
  std::unique_ptr<TModule> second, third;
  try {
    ImportModule(kFormatFXM, image.data(), image.size(), *first, second, third, TLoadOptions{},
                 &source);
  } catch (const ELoadError&) {
    return 0;
  }
  fuzz::ExerciseLoadedSet({first.get()});
  return 0;
}
