// The text module format (.nx2, older files .txt): the program's own, hand-editable storage of
// every saved module field. One file holds one module, or the two or three modules of a Turbo
// Sound set one after another.
//
// Per module: a "[Module]" line; header lines "Key=Value" (NebrixTrackerII, Version, Title,
// Author, ShowInfo, NoteTable, ChipFreq, IntFreq, Speed, Noise, PlayOrder, Colors); then sections
// "[OrnamentN]" (one ornament line), "[SampleN]" (1..64 sample lines) and "[PatternN]" (1..256
// pattern lines) in any order; optionally an "[Info]" ... "[/Info]" block. Every line is trimmed
// and blank lines are skipped. The writer ends lines with CR LF; the reader takes LF as well.
#pragma once

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>

#include "model/module.h"
#include "model/settings.h"

namespace nebrix {

// Result codes of LoadTextModule. Positive codes stop at a line, shown with the message.
inline constexpr int kTextOk = 0;
inline constexpr int kTextModuleNotFound = 1;
inline constexpr int kTextSyntaxError = 2;
inline constexpr int kTextOutOfRange = 3;
inline constexpr int kTextUnexpectedEnd = 4;
inline constexpr int kTextBadSample = 5;
inline constexpr int kTextBadPattern = 6;
inline constexpr int kTextNoPatterns = -1;
inline constexpr int kTextNoSamples = -2;
inline constexpr int kTextNoOrnaments = -3;

struct TTextLoadResult {
  int code = kTextOk;
  // The number of the last physical line read (1-based; blank lines count), where a positive
  // code stopped.
  int line = 0;
};

// The message of a result code: "Module not found", "Syntax error", ...; empty for 0 and for
// codes that do not exist.
std::string TextModuleErrorText(int code);
// The message as the user sees it: positive codes add " (line: N)".
std::string TextModuleErrorMessage(const TTextLoadResult& result);

// A ChipFreq, IntFreq or Colors value that is not a decimal integer. The message reads
// "'abc' is not a valid integer value"; the load ends there.
class ETextModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text file that cannot be opened, created, appended to or written. The message names the
// file and the system's reason.
class ETextModuleIOError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads non-blank lines, trimmed, from a text stream, counting every physical line consumed.
// A line may be handed back to be read again (the line that ends a section body belongs to the
// caller).
class TTextLineReader {
 public:
  explicit TTextLineReader(std::istream& in) : in_(in) {}

  // The next non-blank line with surrounding white space removed; false at the end.
  bool Next(std::string& line);
  // The next Next returns line again, without counting it a second time.
  void PutBack(std::string line);
  // Physical lines consumed so far: the number of the line last read.
  int LineNumber() const { return lineNumber_; }

 private:
  std::istream& in_;
  int lineNumber_ = 0;
  bool hasPutBack_ = false;
  std::string putBack_;
};

// Reads the body of a sample section: sample lines up to the next line beginning with "[" (left
// in the reader) or the end; lines beyond the 64th are skipped. The sample gets the length read,
// the marked loop (0 without a mark), default ticks beyond the length, and Enabled. Returns
// "Error: empty sample" (sample unchanged) when there is no body line, else an empty text.
std::string ReadSampleBody(TTextLineReader& reader, TSample& sample, bool decimalNoise);

// Reads the body of a pattern section: pattern lines up to the next line beginning with "[" (left
// in the reader) or the end; lines beyond the 256th are skipped. noteTable serves lines that give
// the envelope as a note. The pattern gets the length read and empty lines beyond it. Returns
// kTextOk, or kTextBadPattern (pattern unchanged) for a line that does not parse or no body line.
int ReadPatternBody(TTextLineReader& reader, TPattern& pattern, bool decimalNoise, int noteTable);

// Reads a text module into module (a new module made by the caller). The chip and interrupt
// frequencies start from settings' defaults. A Turbo Sound set also gives second and, with three
// modules, third (new modules from settings); modules after the third are ignored. On any failure
// second and third are left empty. Throws ETextModuleError for a non-numeric ChipFreq, IntFreq
// or Colors value and ETextModuleIOError when the file cannot be opened.
TTextLoadResult LoadTextModule(const std::string& fileName, TModule& module,
                               std::unique_ptr<TModule>& second, std::unique_ptr<TModule>& third,
                               const TSettings& settings);
TTextLoadResult LoadTextModule(std::istream& in, TModule& module, std::unique_ptr<TModule>& second,
                               std::unique_ptr<TModule>& third, const TSettings& settings);

// Writes one module with CR LF line ends. Without append the file is created or overwritten; with
// append the module is added at the end of an existing file (the second and third module of a
// Turbo Sound set, which carry no ShowInfo line and no information block). Throws
// ETextModuleIOError when the file cannot be created, appended to or written.
void SaveTextModule(const std::string& fileName, const TModule& module, bool append);
void SaveTextModule(std::ostream& out, const TModule& module, bool append);

}  // namespace nebrix
