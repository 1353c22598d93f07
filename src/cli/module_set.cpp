#include "cli/module_set.h"

#include <filesystem>

#include "formats/text_module.h"

namespace nebrix::cli {

namespace {

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

ModuleSet LoadModuleSet(const std::string& fileName, const TSettings& settings) {
  if (!std::filesystem::exists(fileName)) throw ECliError("File not found: \"" + fileName + "\"");
  ModuleSet set;
  set.push_back(NewModule(settings));
  std::unique_ptr<TModule> second, third;
  TTextLoadResult r;
  try {
    r = LoadTextModule(fileName, *set[0], second, third, settings);
  } catch (const std::exception& e) {
    throw ECliError(e.what());
  }
  if (r.code != kTextOk) throw ECliError("Text module loader error: " + TextModuleErrorMessage(r));
  if (second) set.push_back(std::move(second));
  if (third) set.push_back(std::move(third));
  // The partners of a set share the first module's information text.
  for (size_t i = 1; i < set.size(); ++i) {
    set[i]->Info = set[0]->Info;
    set[i]->ShowInfo = set[0]->ShowInfo;
  }
  return set;
}

void SaveModuleSet(const std::string& fileName, const ModuleSet& modules) {
  const std::string ext = LowerExtension(fileName);
  if (ext != ".nx2" && ext != ".txt")
    throw ECliError("Cannot write \"" + fileName + "\": the output must be a .nx2 text module");
  // Written beside the target and renamed over it, so that a failed write never leaves a
  // truncated file in place of the old one.
  const std::string temp = fileName + ".part";
  try {
    for (size_t i = 0; i < modules.size(); ++i) SaveTextModule(temp, *modules[i], i > 0);
    std::filesystem::rename(temp, fileName);
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw ECliError(e.what());
  }
}

}  // namespace nebrix::cli
