// The per-user folders of the program: where the configuration and the files shared between
// running copies live, and where the built-in instruments, demo songs and the start-up
// template are written out.
#pragma once

#include <string>

namespace nebrix {

// The name of the program's own folder inside the configuration and documents folders.
inline constexpr const char* kProgramFolderName = "Nebrix Tracker 2.6.1";

struct TFolders {
  std::string AppDataDir;    // config.ini and the files shared between running copies
  std::string DocumentsDir;  // Instruments/Samples, Instruments/Ornaments, Demosongs, template.nx2
  std::string HomeDir;       // where folder settings fall back to when their folder is gone
};

// The folders of the current user: AppDataDir is $XDG_CONFIG_HOME (else ~/.config) followed by
// the program's folder name, DocumentsDir is $XDG_DOCUMENTS_DIR (else ~/Documents) followed by
// it. Relative values of the XDG variables are ignored, as the XDG base directory rules ask.
// Nothing is created here.
TFolders FoldersFromEnvironment();

}  // namespace nebrix
