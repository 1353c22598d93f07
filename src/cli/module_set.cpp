#include "cli/module_set.h"

#include <filesystem>

#include "formats/module_loader.h"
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
  TLoadOptions options;
  options.settings = settings;
  try {
    return LoadTrackerModule(fileName, options).modules;
  } catch (const ELoadError& e) {
    std::string message = e.what();
    for (size_t at; (at = message.find("\r\n")) != std::string::npos;) message.replace(at, 2, ": ");
    throw ECliError(e.Caption() + ": " + message);
  }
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
