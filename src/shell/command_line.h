// What the command line asks for at start-up: one module file, one colour theme file, or
// several module files opened at once.
#pragma once

#include <string>
#include <vector>

namespace nebrix {

// Whether the file's extension is one of the module extensions the loader reads (compared
// without regard to case).
bool HasModuleExtension(const std::string& path);
// Whether the file is a colour theme file (".nxt", lower case exactly).
bool HasThemeExtension(const std::string& path);

struct TCommandLine {
  std::string moduleFile;               // one module file for the start-up step
  std::string themeFile;                // one colour theme file for the start-up step
  std::vector<std::string> openAtOnce;  // two or more files, in the order they are opened
};

// args without the program name. Two or more arguments are all opened at once, the last first.
TCommandLine CheckCommandLine(const std::vector<std::string>& args);

// What to do with files dropped on the main window, in order: the files to open, and the theme
// file to import (a theme file ends the handling, and so does a file that is no module).
struct TDroppedFiles {
  std::vector<std::string> modules;
  std::string theme;
};
TDroppedFiles SortDroppedFiles(const std::vector<std::string>& files);

}  // namespace nebrix
