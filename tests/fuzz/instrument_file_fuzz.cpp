// A sample (.nxs), ornament (.nxo) or pattern (.nxp) file, chosen by NEBRIX_FUZZ_INSTRUMENT
// (1, 2 or 3), read from a stream into a new module's sample 1, ornament 1 or pattern 0; the
// module, whose pattern 0 plays notes with sample 1 and ornament 1, is then played, compiled and
// written as text as the program does after an instrument is loaded into a module.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/instrument_files.h"
#include "fuzz_support.h"

#ifndef NEBRIX_FUZZ_INSTRUMENT
#error "NEBRIX_FUZZ_INSTRUMENT must be 1 (sample), 2 (ornament) or 3 (pattern)"
#endif

namespace {

using namespace nebrix;

// Pattern 0: notes on every channel with sample 1 and ornament 1, one with an envelope.
std::unique_ptr<TPattern> NotesPattern() {
  auto p = std::make_unique<TPattern>();
  p->Length = 8;
  for (int l = 0; l < p->Length; l += 2)
    for (int c = 0; c < 3; ++c) {
      TChannelLine& cell = p->Items[l].Channel[c];
      cell.Note = static_cast<int8_t>(24 + 12 * c + l);
      cell.Sample = 1;
      cell.Ornament = 1;
      cell.Volume = 15;
      cell.Envelope = c == 2 ? 8 : 15;
    }
  p->Items[0].Envelope = 0x40;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto m = NewModule();
  m->Patterns[0] = NotesPattern();
  m->Positions.Length = 1;
  m->Samples[1] = std::make_unique<TSample>();
  m->Ornaments[1] = std::make_unique<TOrnament>();
#if NEBRIX_FUZZ_INSTRUMENT == 1
  if (!LoadSampleText(in, *m->Samples[1]).empty()) return 0;
#elif NEBRIX_FUZZ_INSTRUMENT == 2
  if (!LoadOrnamentText(in, *m->Ornaments[1]).empty()) return 0;
#else
  // The note table serves envelope periods given as notes; take it from the input's size.
  if (!LoadPatternText(in, *m->Patterns[0], static_cast<int>(size % 6)).empty()) return 0;
#endif
  fuzz::ExerciseSet({m.get()});
  return 0;
}
