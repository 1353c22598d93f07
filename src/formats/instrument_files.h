// Single samples (.nxs), ornaments (.nxo) and patterns (.nxp) in their own small text files: a
// header line, then the line syntax of the text module format.
#pragma once

#include <istream>
#include <string>

#include "model/module.h"

namespace nebrix {

// Each loader returns an empty text on success, else the message to show; the target is left
// unchanged by a failed load. A file that cannot be opened gives the system's reason.
std::string LoadSampleFile(const std::string& fileName, TSample& sample);
std::string LoadOrnamentFile(const std::string& fileName, TOrnament& ornament);
// noteTable serves pattern lines that give the envelope as a note.
std::string LoadPatternFile(const std::string& fileName, TPattern& pattern, int noteTable);

// The same readers on an open text stream.
std::string LoadSampleText(std::istream& in, TSample& sample);
std::string LoadOrnamentText(std::istream& in, TOrnament& ornament);
std::string LoadPatternText(std::istream& in, TPattern& pattern, int noteTable);

// Writers; null writes the form of an absent sample or ornament. Throw ETextModuleIOError when
// the file cannot be written.
void SaveSampleFile(const std::string& fileName, const TSample* sample);
void SaveOrnamentFile(const std::string& fileName, const TOrnament* ornament);
void SavePatternFile(const std::string& fileName, const TPattern& pattern);

}  // namespace nebrix
