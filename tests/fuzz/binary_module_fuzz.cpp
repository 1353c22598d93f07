// A binary module file of one format (NEBRIX_FUZZ_FORMAT, a TFormatCode) through the loader's
// buffer, preparation, converter and module check, then played, compiled and written as text.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

#ifndef NEBRIX_FUZZ_FORMAT
#error "NEBRIX_FUZZ_FORMAT must name the format code"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nebrix::fuzz::FuzzBinaryModuleBothAnswers(nebrix::NEBRIX_FUZZ_FORMAT, data, size);
  return 0;
}
