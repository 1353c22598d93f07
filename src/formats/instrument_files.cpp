/*
 * Loads and saves single samples, ornaments and patterns as small text files. A load skips to the
 * bracketed header, parses into a copy of the caller's object and assigns it back only on success.
 * The loaders that take a file name just open the file and pass the stream on. Loading reports
 * trouble as returned text, while saving throws.
 */
#include "formats/instrument_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "formats/text_lines.h"
#include "formats/text_module.h"

namespace nebrix {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Moves the reader past the header line; false when the file has none.
bool FindHeader(TTextLineReader& reader, const char* header) {
  // Lines are compared in capitals, so header must be given in upper case. After a match the
  // reader stands on the first line of the body.
  std::string line;
  while (reader.Next(line))
    if (Upper(line) == header) return true;
  return false;
}

// Reads errno, so call it straight after the failed open, before another library call can change
// it.
std::string CannotOpen(const std::string& fileName) {
  return "Cannot open file \"" + fileName + "\": " + std::strerror(errno);
}

// Binary mode keeps the explicit CR LF from being translated on Windows.
void WriteLines(const std::string& fileName, const std::vector<std::string>& lines) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out)
    throw ETextModuleIOError("Cannot create file \"" + fileName + "\": " + std::strerror(errno));
  for (const std::string& l : lines) out << l << "\r\n";
  // Closing flushes the buffer, so a full disk may show only now; the stream is therefore tested
  // after it.
  out.close();
  if (!out)
    throw ETextModuleIOError("Cannot write file \"" + fileName + "\": " + std::strerror(errno));
}

}  // namespace

std::string LoadSampleFile(const std::string& fileName, TSample& sample) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return CannotOpen(fileName);
  return LoadSampleText(in, sample);
}

std::string LoadSampleText(std::istream& in, TSample& sample) {
  TTextLineReader reader(in);
  if (!FindHeader(reader, "[SAMPLE]")) return "Sample data not found";
  // Starting from the target's values means that whatever the body does not set stays as it was.
  TSample loaded = sample;
  std::string error = ReadSampleBody(reader, loaded, false);
  if (error.empty()) sample = loaded;
  return error;
}

std::string LoadOrnamentFile(const std::string& fileName, TOrnament& ornament) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return CannotOpen(fileName);
  return LoadOrnamentText(in, ornament);
}

std::string LoadOrnamentText(std::istream& in, TOrnament& ornament) {
  TTextLineReader reader(in);
  if (!FindHeader(reader, "[ORNAMENT]")) return "Ornament data not found";
  std::string line;
  TOrnament loaded = ornament;
  if (!reader.Next(line) || !ParseOrnamentLine(line, loaded)) return "Bad file structure";
  ornament = loaded;
  return {};
}

std::string LoadPatternFile(const std::string& fileName, TPattern& pattern, int noteTable) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return CannotOpen(fileName);
  return LoadPatternText(in, pattern, noteTable);
}

std::string LoadPatternText(std::istream& in, TPattern& pattern, int noteTable) {
  TTextLineReader reader(in);
  if (!FindHeader(reader, "[PATTERN]")) return "Pattern data not found";
  bool decimal = false;
  std::string line;
  // Skips everything up to the noise line. Without one the search uses up the text and leaves no
  // lines for ReadPatternBody.
  while (reader.Next(line)) {
    const std::string u = Upper(line);
    if (u == "DECNOISE" || u == "HEXNOISE") {
      decimal = line == "DecNoise";
      break;
    }
  }
  TPattern loaded = pattern;
  if (ReadPatternBody(reader, loaded, decimal, noteTable) != kTextOk) return "Bad file structure";
  pattern = loaded;
  return {};
}

void SaveSampleFile(const std::string& fileName, const TSample* sample) {
  std::vector<std::string> lines{"[Sample]"};
  for (std::string& l : SampleToLines(sample)) lines.push_back(std::move(l));
  WriteLines(fileName, lines);
}

void SaveOrnamentFile(const std::string& fileName, const TOrnament* ornament) {
  WriteLines(fileName, {"[Ornament]", OrnamentToText(ornament)});
}

void SavePatternFile(const std::string& fileName, const TPattern& pattern) {
  // The loader looks for a noise line before the pattern lines, so one must be written even though
  // it is the same for every file.
  std::vector<std::string> lines{"[Pattern]", "HexNoise"};
  for (int l = 0; l < pattern.Length && l < kMaxPatternLength; ++l)
    lines.push_back(PatternLineToText(pattern, l));
  WriteLines(fileName, lines);
}

}  // namespace nebrix
