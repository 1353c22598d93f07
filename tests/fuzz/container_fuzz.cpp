// A module file with the Turbo Sound container trailer ("02TS"/"03TS" and the tags and sizes of
// the modules it holds), loaded through LoadTrackerModule from a file, as the program opens one.
// The input's first byte picks the file's extension among the binary formats (without a trailer
// the extension decides the format); the rest is the file. The loaded set is then played,
// compiled and written as text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_support.h"

namespace {

constexpr const char* kExtensions[] = {".pt3", ".stc", ".asc", ".stp", ".psc", ".fls", ".ftc",
                                       ".pt1", ".pt2", ".sqt", ".gtr", ".psm", ".fxm", ".ay"};
constexpr size_t kExtensionCount = sizeof(kExtensions) / sizeof(kExtensions[0]);

// A file of this process in memory-backed storage when there is some.
std::string FilePath(const char* extension) {
  std::error_code ec;
  const std::string dir = std::filesystem::is_directory("/dev/shm", ec)
                              ? "/dev/shm"
                              : std::filesystem::temp_directory_path().string();
  return dir + "/nebrix-container-fuzz-" + std::to_string(getpid()) + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nebrix;
  if (size == 0) return 0;
  const std::string path = FilePath(kExtensions[data[0] % kExtensionCount]);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fuzz::Fail("cannot write " + path);
  const bool written = std::fwrite(data + 1, 1, size - 1, f) == size - 1;
  if (std::fclose(f) != 0 || !written) fuzz::Fail("cannot write " + path);

  TLoadOptions options;
  options.askYesNo = [](const std::string&) { return true; };
  TLoadedModules loaded;
  bool ok = true;
  try {
    loaded = LoadTrackerModule(path, options);
  } catch (const ELoadError&) {
    ok = false;
  }
  std::remove(path.c_str());
  if (!ok) return 0;
  if (loaded.modules.empty() || loaded.modules.size() > 3)
    fuzz::Fail("loaded " + std::to_string(loaded.modules.size()) + " modules");
  std::vector<TModule*> set;
  for (auto& m : loaded.modules) set.push_back(m.get());
  fuzz::ExerciseOpenedSet(set);
  return 0;
}
