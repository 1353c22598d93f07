/*
 * Sorts file names from the command line or a drop by extension alone, without opening the files.
 * A single argument that is neither module nor theme leaves the result empty, while two or more
 * are passed on unchecked.
 */
#include "shell/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nebrix {

namespace {

std::string Extension(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/song" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

bool HasModuleExtension(const std::string& path) {
  static constexpr std::array<const char*, 15> kExtensions = {
      ".nx2", ".pt1", ".pt2", ".pt3", ".stc", ".stp", ".sqt", ".asc",
      ".psc", ".fls", ".gtr", ".ftc", ".psm", ".fxm", ".ay"};
  std::string ext = Extension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

bool HasThemeExtension(const std::string& path) {
  return Extension(path) == ".nxt";
}

TCommandLine CheckCommandLine(const std::vector<std::string>& args) {
  TCommandLine result;
  if (args.size() == 1) {
    if (HasModuleExtension(args[0]))
      result.moduleFile = args[0];
    else if (HasThemeExtension(args[0]))
      result.themeFile = args[0];
  } else if (args.size() >= 2) {
    // Arguments a, b, c are stored as c, b, a.
    result.openAtOnce.assign(args.rbegin(), args.rend());
  }
  return result;
}

TDroppedFiles SortDroppedFiles(const std::vector<std::string>& files) {
  TDroppedFiles result;
  for (const auto& f : files) {
    if (HasThemeExtension(f)) {
      result.theme = f;
      break;
    }
    // Dropping a.pt3, x.txt, b.pt3 therefore keeps only a.pt3.
    if (!HasModuleExtension(f)) break;
    result.modules.push_back(f);
  }
  return result;
}

}  // namespace nebrix
