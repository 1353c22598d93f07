// Shared parts of the fuzz targets: what the program does with modules once a reader has
// accepted them, and the checks that must hold for any such module.
//
// An accepted module (or Turbo Sound set) is normalised as the loader does, timed, played for a
// few hundred interrupts on every chip, compiled as PT3 and written as text. A compiled image
// must load back as PT3 and a written text must load back as text, both passing the module
// check: a module that can be saved must also open again. A broken expectation aborts, which
// libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/module_loader.h"
#include "formats/pt3_reader.h"
#include "formats/pt3_writer.h"
#include "formats/text_module.h"
#include "model/module.h"
#include "player/play_time.h"
#include "player/player.h"

namespace nebrix::fuzz {

inline constexpr int kPlayedInterrupts = 400;

[[noreturn]] inline void Fail(const std::string& what) {
  // Written by size: texts taken from a module may hold zero bytes.
  const std::string line = "fuzz expectation broken: " + what + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

// Plays the set as the program does: modules[0] on chip 1, the others on chips 2 and 3.
inline void PlaySet(const std::vector<TModule*>& modules) {
  const int chips = static_cast<int>(std::min<size_t>(modules.size(), kMaxChips));
  Player player;
  for (int chip = chips; chip >= 1; --chip) {
    TModule* m = modules[chip - 1];
    player.SelectChip(m, chip);
    player.ResetChip(true);
    player.SetDelay(m->Speed);
    player.SetPosition(0);
  }
  for (int i = 0; i < kPlayedInterrupts; ++i)
    for (int chip = 1; chip <= chips; ++chip) {
      player.SelectChip(modules[chip - 1], chip);
      player.PlayModule();
    }
}

// A compiled PT3 image must load back into modules that pass the check.
inline void ExpectCompiledImageLoads(const TModule& m) {
  const TPT3CompileResult compiled = CompilePT3(m);
  if (!compiled.Ok()) return;
  if (compiled.image.empty() || compiled.image.size() > kModuleImageSize)
    Fail("compiled PT3 image of " + std::to_string(compiled.image.size()) + " bytes");
  // The loader hands the readers its zero-filled 65536-byte buffer.
  std::vector<uint8_t> image(kModuleImageSize, 0);
  std::copy(compiled.image.begin(), compiled.image.end(), image.begin());
  auto back = NewModule();
  std::unique_ptr<TModule> second;
  if (!LoadPT3(image.data(), compiled.image.size(), *back, second, DefaultSettings()))
    Fail("compiled PT3 image does not load");
  const std::string fault = CheckModule(*back);
  if (!fault.empty()) Fail("compiled PT3 image fails the module check: " + fault);
  if (second) {
    const std::string secondFault = CheckModule(*second);
    if (!secondFault.empty()) Fail("compiled PT3 image's second module: " + secondFault);
  }
}

// The set written as text must load back as a set of as many modules that pass the check.
inline void ExpectTextLoads(const std::vector<TModule*>& modules) {
  std::ostringstream out;
  for (size_t i = 0; i < modules.size(); ++i) SaveTextModule(out, *modules[i], i > 0);
  std::istringstream in(out.str());
  auto first = NewModule();
  std::unique_ptr<TModule> second, third;
  const TTextLoadResult r = LoadTextModule(in, *first, second, third, DefaultSettings());
  if (r.code != kTextOk)
    Fail("written text does not load: " + TextModuleErrorMessage(r) + "\n" + out.str());
  const size_t count = 1 + (second ? 1 : 0) + (third ? 1 : 0);
  if (count != std::min<size_t>(modules.size(), 3))
    Fail("written text loads as " + std::to_string(count) + " modules");
  for (TModule* m : {first.get(), second.get(), third.get()}) {
    if (!m) continue;
    const std::string fault = CheckModule(*m);
    if (!fault.empty()) Fail("written text fails the module check: " + fault);
  }
}

// Timing, playing and saving of modules in the state the editor holds them.
inline void ExerciseSet(const std::vector<TModule*>& modules) {
  for (TModule* m : modules) (void)ModuleLength(*m);
  PlaySet(modules);
  for (TModule* m : modules) ExpectCompiledImageLoads(*m);
  ExpectTextLoads(modules);
}

// Modules as LoadTrackerModule hands them over: the module window shows the pattern of the first
// position (created when absent, as the pattern editor does); then ExerciseSet.
inline void ExerciseOpenedSet(const std::vector<TModule*>& modules) {
  for (TModule* m : modules)
    ValidatePattern(*m, m->Positions.Length > 0 ? m->Positions.Value[0] : 0);
  ExerciseSet(modules);
}

// Modules that passed the module check, normalised as the loader does; then ExerciseOpenedSet.
inline void ExerciseLoadedSet(const std::vector<TModule*>& modules) {
  for (TModule* m : modules) NormalizeLoadedModule(*m);
  ExerciseOpenedSet(modules);
}

// One binary module file through the loader's steps: the zero-filled 65536-byte buffer, the
// preparation of the image, the converter and the module check; then ExerciseLoadedSet. Returns
// whether the converter put the ProTracker 3.6 Turbo Sound question, answered with answerYes.
inline bool FuzzBinaryModule(int code, const uint8_t* data, size_t size, bool answerYes) {
  size = std::min(size, kModuleImageSize);
  std::vector<uint8_t> image(kModuleImageSize, 0);
  std::copy(data, data + size, image.begin());
  PrepareModuleImage(image.data(), code, size);
  if (code == kFormatText) return false;
  bool asked = false;
  TLoadOptions options;
  options.askYesNo = [answerYes, &asked](const std::string&) {
    asked = true;
    return answerYes;
  };
  auto first = NewModule(options.settings);
  std::unique_ptr<TModule> second, third;
  try {
    ImportModule(code, image.data(), size, *first, second, third, options);
  } catch (const ELoadError&) {
    return asked;
  }
  std::vector<TModule*> set{first.get()};
  if (second) set.push_back(second.get());
  if (third) set.push_back(third.get());
  ExerciseLoadedSet(set);
  return asked;
}

// FuzzBinaryModule answering No, and once more answering Yes when the question was put.
inline void FuzzBinaryModuleBothAnswers(int code, const uint8_t* data, size_t size) {
  if (FuzzBinaryModule(code, data, size, false)) FuzzBinaryModule(code, data, size, true);
}

}  // namespace nebrix::fuzz
