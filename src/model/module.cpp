/*
 * Creates, deep-copies and frees modules, and fills or tests their pattern, sample and ornament
 * slots. A slot is an owning pointer, and null means nothing is stored there. Code about to write
 * through a slot that may be null therefore needs the matching Validate call first, while the
 * emptiness tests accept null themselves.
 */
#include "model/module.h"

namespace nebrix {

// Built on the first call and shared afterwards, so it can be used even during the static
// initialization of other units.
const TSettings& DefaultSettings() {
  static const TSettings kDefaults;
  return kDefaults;
}

std::unique_ptr<TModule> NewModule(const TSettings& settings) {
  auto m = std::make_unique<TModule>();
  m->ChipFreq = settings.DefaultChipFreq;
  m->IntFreq = settings.DefaultIntFreq;
  m->FeaturesLevel = settings.NewModuleFeaturesLevel();
  m->NebrixModuleHeader = settings.NebrixModuleHeader;

  // The test line: note C-4 (36) on channel A with sample 1, volume 15 and the envelope off;
  // line 0 with ornament 1, line 1 without.
  auto test = std::make_unique<TPattern>();
  test->Length = 2;
  for (int i = 0; i < 2; ++i) {
    TPatternLine& line = test->Items[i];
    line = EmptyLine();
    line.Channel[0].Note = 36;
    line.Channel[0].Sample = 1;
    line.Channel[0].Volume = 15;
    line.Channel[0].Envelope = 15;
    line.Channel[0].Ornament = i == 0 ? 1 : 0;
  }
  m->Patterns[kTestLinePattern] = std::move(test);
  return m;
}

void FreeModule(std::unique_ptr<TModule>& module) {
  module.reset();
}

// An existing pattern is kept, so repeated calls lose nothing. n is not checked and must lie in
// -1..84.
void ValidatePattern(TModule& module, int n) {
  if (!module.Patterns[n]) module.Patterns[n] = std::make_unique<TPattern>();
}

void ValidateSample(TModule& module, int s) {
  if (!module.Samples[s]) module.Samples[s] = std::make_unique<TSample>();
}

void ValidateOrnament(TModule& module, int o) {
  if (!module.Ornaments[o]) module.Ornaments[o] = std::make_unique<TOrnament>();
}

// A null slot and a sample still in its freshly constructed state both count as empty; Enabled is
// not considered.
bool IsSampleEmpty(const TModule& module, int s) {
  const TSample* smp = module.Samples[s].get();
  if (!smp) return true;
  if (smp->Length != 1 || smp->Loop != 0) return false;
  // Looks at all 64 ticks, so data left beyond Length still makes the sample non-empty.
  for (const TSampleTick& t : smp->Items)
    if (!(t == TSampleTick{})) return false;
  return true;
}

bool IsOrnamentEmpty(const TModule& module, int o) {
  const TOrnament* orn = module.Ornaments[o].get();
  if (!orn) return true;
  if (orn->Length != 1 || orn->Loop != 0) return false;
  for (int8_t v : orn->Items)
    if (v != 0) return false;
  return true;
}

// Copies field by field because the owning slots make TModule non-copyable. A field added to
// TModule must be added here too, or the clone keeps its default.
std::unique_ptr<TModule> CloneModule(const TModule& src) {
  auto m = std::make_unique<TModule>();
  m->ChipFreq = src.ChipFreq;
  m->IntFreq = src.IntFreq;
  m->Title = src.Title;
  m->Author = src.Author;
  m->Info = src.Info;
  m->ShowInfo = src.ShowInfo;
  m->NoteTable = src.NoteTable;
  m->Speed = src.Speed;
  m->Positions = src.Positions;
  for (size_t i = 0; i < src.Samples.size(); ++i)
    if (src.Samples[i]) m->Samples[i] = std::make_unique<TSample>(*src.Samples[i]);
  for (size_t i = 0; i < src.Ornaments.size(); ++i)
    if (src.Ornaments[i]) m->Ornaments[i] = std::make_unique<TOrnament>(*src.Ornaments[i]);
  for (int p = kTestLinePattern; p < kMaxPatterns; ++p)
    if (src.Patterns[p]) m->Patterns[p] = std::make_unique<TPattern>(*src.Patterns[p]);
  m->FeaturesLevel = src.FeaturesLevel;
  m->NebrixModuleHeader = src.NebrixModuleHeader;
  m->Chans = src.Chans;
  return m;
}

}  // namespace nebrix
