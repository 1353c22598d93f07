#include "shell/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace nebrix {

namespace {

// An environment value that names an absolute folder, else empty.
std::string AbsoluteFolderVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::string UserHome() {
  std::string home = AbsoluteFolderVariable("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = getpwuid(getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  // No home folder at all (a stripped-down service account): keep the settings somewhere that
  // can be written rather than at the root.
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : temp.string();
}

// folder + "/" + name, without doubling a slash the folder already ends with.
std::string Join(std::string folder, const char* name) {
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + name;
}

}  // namespace

TFolders FoldersFromEnvironment() {
  TFolders folders;
  folders.HomeDir = UserHome();

  std::string config = AbsoluteFolderVariable("XDG_CONFIG_HOME");
  if (config.empty()) config = Join(folders.HomeDir, ".config");
  folders.AppDataDir = Join(config, kProgramFolderName);

  std::string documents = AbsoluteFolderVariable("XDG_DOCUMENTS_DIR");
  if (documents.empty()) documents = Join(folders.HomeDir, "Documents");
  folders.DocumentsDir = Join(documents, kProgramFolderName);
  return folders;
}

}  // namespace nebrix
