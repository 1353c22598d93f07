// The three line syntaxes of the text module format (ornament line, sample line, pattern line)
// and the note names, with their parsers and formatters. The module files, the instrument files,
// the editors' display and the clipboard all go through these, so a line written here is read
// back by the same code everywhere.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/module.h"

namespace nebrix {

// The line written for a sample that does not exist: one silent tick carrying the loop mark.
inline constexpr std::string_view kAbsentSampleLine = "... +000_ +00_ 0_ L";
// The line written for an ornament that does not exist: one tick of 0, looping on itself.
inline constexpr std::string_view kAbsentOrnamentLine = "L0";

// ---- Note names ----

// The note named by the first three characters of text: "C-1".."B-8" give 0..95 ("E#4" is
// "F-4"; names at or above 96, such as "B#8", are refused), "---" gives kNoNote (-1) and "R--"
// gives kSoundOff (-2). Letters are upper case only. Empty when text is not a note name.
std::optional<int> ParseNoteName(std::string_view text);

// "C-1".."B-8" for 0..95, "R--" for kSoundOff; anything else (kNoNote, or a value no cell can
// hold) is written "---".
std::string NoteToText(int note);

// ---- Ornament line ----

// Reads a list of signed decimal offsets; an upper-case "L" stands before the value the loop
// starts at. Other characters are skipped, at most 255 values are taken, each kept as an 8-bit
// two's-complement value. Fails (ornament unchanged) on a line with no value or a sign without
// digits. On success the ornament's length is the number of values, the items beyond it are
// zero, and the loop is the marked value (0 without a mark; a mark after the last value loops on
// the last value, so the loop always lies inside the ornament).
bool ParseOrnamentLine(std::string_view text, TOrnament& ornament);

// "L0,3,7": the offsets in signed decimal, separated by ",", "L" before the loop item.
std::string OrnamentToText(const TOrnament& ornament);
// As above; an absent ornament (null) is written kAbsentOrnamentLine.
std::string OrnamentToText(const TOrnament* ornament);

// ---- Sample line ----

// Reads one sample tick, tolerantly: the tick starts as the default tick and each field is
// looked for in turn; the first field that cannot be found ends the reading, the rest keep their
// defaults. Returns whether the line carries the loop mark. With decimalNoise a two-digit decimal
// number starting exactly at the 11th character is taken as the envelope/noise shift (the
// editor's decimal noise display).
bool ParseSampleTick(std::string_view text, TSampleTick& tick, bool decimalNoise);

// Reads text into sample.Items[tickIndex] (0..63); a loop mark makes that tick the sample's loop.
void ParseSampleLine(std::string_view text, TSample& sample, int tickIndex, bool decimalNoise);

// The 17-character form, e.g. "T.. -003_ +00_ B_"; the loop mark is the caller's.
std::string SampleTickToText(const TSampleTick& tick);

// The lines of a whole sample as a file holds them: one per tick, " L" appended on the loop tick;
// an absent sample (null) is the single line kAbsentSampleLine.
std::vector<std::string> SampleToLines(const TSample* sample);

// ---- Pattern line ----

// Display choices for pattern lines. The defaults give the 49-character file form.
struct TPatternTextOptions {
  // Noise column in decimal ("." padded, e.g. ".5", "20") instead of hexadecimal.
  bool decimalNoise = false;
  // A non-zero envelope period that matches a note 0..60 of noteTable is shown as that note's
  // name, right-aligned in the four characters (" C-4"); other periods stay hexadecimal.
  bool envelopeAsNote = false;
  int noteTable = 2;
  // The character between the columns: "|" in files, a blank on screen.
  char separator = '|';
  // Which channel is shown first, second and third.
  std::array<int, 3> channelOrder{0, 1, 2};
};

// Reads one pattern line of 48 or 49 characters, laid out as PatternLineToText writes it.
// An envelope column that is not a valid number but a note name gives the envelope period of that
// note in noteTable; a 48-character line with a 3-character note there lines up this way. Fails
// (line unchanged) on a wrong length or on any field out of its range.
bool ParsePatternLine(std::string_view text, TPatternLine& line, bool decimalNoise, int noteTable);
// As above, into pattern.Items[lineIndex] (0..255).
bool ParsePatternLine(std::string_view text, TPattern& pattern, int lineIndex, bool decimalNoise,
                      int noteTable);

// "....|..|A-4 1F1E ....|--- .... ....|A-4 1F3E ....": zero fields as dots, others upper-case
// hexadecimal padded on the left with dots; sample and ornament numbers 16..31 as "G".."V".
std::string PatternLineToText(const TPatternLine& line, const TPatternTextOptions& options = {});
std::string PatternLineToText(const TPattern& pattern, int lineIndex,
                              const TPatternTextOptions& options = {});

}  // namespace nebrix
