// A text module (.nx2) read from a stream as the loader reads a file: one to three modules, each
// passing the module check, the partners taking the first module's information; then played,
// compiled and written again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nebrix;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto first = NewModule();
  std::unique_ptr<TModule> second, third;
  TTextLoadResult r;
  try {
    r = LoadTextModule(in, *first, second, third, DefaultSettings());
  } catch (const ETextModuleError&) {
    return 0;
  }
  if (r.code != kTextOk) return 0;
  std::vector<TModule*> set{first.get()};
  for (TModule* m : {second.get(), third.get()})
    if (m) set.push_back(m);
  for (TModule* m : set)
    if (!CheckModule(*m).empty()) return 0;
  for (size_t i = 1; i < set.size(); ++i) {
    set[i]->Info = first->Info;
    set[i]->ShowInfo = first->ShowInfo;
  }
  fuzz::ExerciseLoadedSet(set);
  return 0;
}
