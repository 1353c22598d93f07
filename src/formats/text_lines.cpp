/*
 * Turns single text lines into ornaments, sample ticks, pattern lines and note numbers, and writes
 * them back. Pattern lines are read by fixed column, with small field readers that refuse bad
 * characters and values above a limit, while sample lines are scanned left to right by a scanner
 * that skips whatever it isn't looking for. Ornament and pattern parsers build a local result and
 * store it only once the line has been accepted; the sample tick parser writes straight into its
 * target and keeps what it managed to read. Nothing is shared between calls.
 */
#include "formats/text_lines.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "model/note_tables.h"

namespace nebrix {

namespace {

// Digit characters of the pattern columns: 0-9, then A-V for 10..31.
constexpr char kDigits32[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A pattern column digit: "0"-"9", "A"-"V" in either case (10..31), and "." for 0.
int PatternDigitValue(char c) {
  // A dot is a zero digit wherever it stands, not just as padding: ".1.F" reads as 010F, which is
  // 271.
  if (c == '.') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  if (c >= 'a' && c <= 'v') return c - 'a' + 10;
  return -1;
}

// Reads the width characters at pos as one field (value x 16 + digit per character). Fails on a
// character outside the line, a non-digit, or a value above max.
bool ReadPatternField(std::string_view s, size_t pos, size_t width, int max, int& value) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    int d = PatternDigitValue(s[pos + i]);
    if (d < 0) return false;
    // Digits above F are accepted here and still weigh by 16, so "1G" gives 1 * 16 + 16 = 32. Four
    // characters reach at most 135439, well inside an int.
    v = v * 16 + d;
  }
  // This check is what limits a one-character column: "G" is 16, fine for a maximum of 31 but
  // refused for 15. The caller's value is left untouched on failure.
  if (v > max) return false;
  value = v;
  return true;
}

// The noise column in its decimal display form: decimal digits, "." counting as 0.
bool ReadDecimalField(std::string_view s, size_t pos, size_t width, int max, int& value) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = s[pos + i];
    if (c == '.') {
      // The dot still moves the earlier digits up one place: ".5" is 5, but "5." is 50 and fails a
      // maximum of 31.
      v *= 10;
    } else if (IsDecimalDigit(c)) {
      v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  if (v > max) return false;
  value = v;
  return true;
}

// A zero field is all dots; otherwise the value in upper-case hex (or decimal), dot-padded on the
// left to the field's width.
std::string PaddedField(unsigned value, size_t width, bool decimal = false) {
  if (value == 0) return std::string(width, '.');
  std::string digits = decimal ? fmt::format("{}", value) : fmt::format("{:X}", value);
  // Only short values are padded; one with more digits than width is written in full and widens
  // the column.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '.');
  return digits;
}

// One-character columns: "." for 0, else 1-9, A-V.
char SingleDigit(unsigned value) {
  // The mask keeps the index inside the 32 digits whatever value comes in.
  return value == 0 ? '.' : kDigits32[value & 31];
}

// Scans sample line fields from left to right; every lookup starts where the previous one ended.
class TSampleLineScanner {
 public:
  TSampleLineScanner(std::string_view text, bool decimalNoise)
      : text_(text), decimalNoise_(decimalNoise) {}

  // Moves to the first character in set; false when there is none.
  bool SkipTo(std::string_view set) {
    while (pos_ < text_.size() && set.find(text_[pos_]) == std::string_view::npos) ++pos_;
    return pos_ < text_.size();
  }
  char Current() const { return text_[pos_]; }
  void Advance() { ++pos_; }

  // A signed hexadecimal number starting at the first sign or hex digit; with decimal noise, a
  // digit found exactly at the 11th character starts a decimal number of up to two digits.
  bool ReadNumber(int32_t& value) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '+' || c == '-' || HexDigitValue(c) >= 0) break;
      ++pos_;
    }
    if (pos_ >= text_.size()) return false;
    // The test is on the column, not on which field is being read. In the layout of
    // SampleTickToText index 10 holds the sign of the second number, so a signed shift is still
    // read as hexadecimal, while a bare "12" there gives 12 instead of 18.
    if (decimalNoise_ && pos_ == 10 && IsDecimalDigit(text_[pos_])) {
      int32_t v = text_[pos_++] - '0';
      if (pos_ < text_.size() && IsDecimalDigit(text_[pos_])) v = v * 10 + (text_[pos_++] - '0');
      value = v;
      return true;
    }
    bool negative = false;
    // A sign with no hex digit after it is accepted and gives 0.
    if (text_[pos_] == '+' || text_[pos_] == '-') negative = text_[pos_++] == '-';
    uint32_t acc = 0;  // wraps on absurdly long numbers instead of overflowing
    for (int d; pos_ < text_.size() && (d = HexDigitValue(text_[pos_])) >= 0; ++pos_)
      acc = acc * 16 + static_cast<uint32_t>(d);
    // Negating in unsigned arithmetic avoids signed overflow; "-003" becomes FFFFFFFD, which
    // converts to -3.
    value = static_cast<int32_t>(negative ? 0u - acc : acc);
    return true;
  }

  bool HasLoopMarkAfter() const {
    // The search starts one past the current character, which ParseSampleTick leaves on the
    // amplitude slide mark.
    return text_.find_first_of("Ll", pos_ + 1) != std::string_view::npos;
  }

 private:
  std::string_view text_;
  bool decimalNoise_;
  size_t pos_ = 0;
};

}  // namespace

// ---- Note names ----

std::optional<int> ParseNoteName(std::string_view text) {
  if (text.size() < 3) return std::nullopt;
  text = text.substr(0, 3);
  if (text == "---") return kNoNote;
  if (text == "R--") return kSoundOff;
  static constexpr std::string_view kLetters = "CDEFGAB";
  static constexpr int kSemitones[] = {0, 2, 4, 5, 7, 9, 11};
  size_t letter = kLetters.find(text[0]);
  if (letter == std::string_view::npos) return std::nullopt;
  int sharp;
  if (text[1] == '-') {
    sharp = 0;
  } else if (text[1] == '#') {
    sharp = 1;
  } else {
    return std::nullopt;
  }
  if (text[2] < '1' || text[2] > '8') return std::nullopt;
  // "A-4" gives 9 + 0 + 3 * 12 = 45. A sharp on B carries into the next octave, which at octave 8
  // goes past the last note, hence the check below.
  int note = kSemitones[letter] + sharp + (text[2] - '1') * 12;
  if (note > kMaxNote) return std::nullopt;
  return note;
}

std::string NoteToText(int note) {
  // kSoundOff is negative, so it has to be tested before the range check, which would turn it into
  // "---".
  if (note == kSoundOff) return "R--";
  if (note < 0 || note > kMaxNote) return "---";
  return std::string(kNoteNames[note % 12]) + static_cast<char>('1' + note / 12);
}

// ---- Ornament line ----

bool ParseOrnamentLine(std::string_view text, TOrnament& ornament) {
  std::array<int8_t, kMaxOrnamentLength> items{};
  int count = 0;
  int loop = 0;
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == 'L') {
      // The mark holds the index of the next value to be stored; if there are several marks, the
      // last one wins.
      loop = count;
      ++p;
    } else if (c == '+' || c == '-' || IsDecimalDigit(c)) {
      bool negative = c == '-';
      if (!IsDecimalDigit(c)) {
        ++p;
        if (p >= text.size() || !IsDecimalDigit(text[p])) return false;
      }
      // Only the low 8 bits are kept, so the value is accumulated modulo 256.
      int v = 0;
      // Reducing at each digit keeps the sum small however long the number is. "200" stays 200 and
      // is stored as -56.
      for (; p < text.size() && IsDecimalDigit(text[p]); ++p) v = (v * 10 + (text[p] - '0')) % 256;
      // "-3" becomes 253, stored as -3; the second modulo brings "-0" back from 256 to 0.
      if (negative) v = (256 - v) % 256;
      // Values beyond the limit are still parsed, so a lone sign among them fails the line, but
      // they are not stored.
      if (count < kMaxOrnamentLength) items[count++] = static_cast<int8_t>(static_cast<uint8_t>(v));
    } else {
      ++p;
    }
  }
  if (count == 0) return false;
  ornament.Items = items;
  ornament.Length = count;
  ornament.Loop = std::min(loop, count - 1);
  return true;
}

std::string OrnamentToText(const TOrnament& ornament) {
  const int length = std::clamp(ornament.Length, 1, kMaxOrnamentLength);
  std::string s;
  for (int i = 0; i < length; ++i) {
    if (i > 0) s += ',';
    // A loop outside the written items gets no mark, and such a line reads back with loop 0.
    if (i == ornament.Loop) s += 'L';
    s += std::to_string(ornament.Items[i]);
  }
  return s;
}

std::string OrnamentToText(const TOrnament* ornament) {
  return ornament ? OrnamentToText(*ornament) : std::string(kAbsentOrnamentLine);
}

// ---- Sample line ----

bool ParseSampleTick(std::string_view text, TSampleTick& tick, bool decimalNoise) {
  tick = TSampleTick{};
  TSampleLineScanner scan(text, decimalNoise);
  int32_t v;

  if (!scan.SkipTo(".Tt")) return false;
  tick.ToneOn = scan.Current() == 'T';
  scan.Advance();
  if (!scan.SkipTo(".Nn")) return false;
  tick.NoiseOn = scan.Current() == 'N';
  scan.Advance();
  if (!scan.SkipTo(".Ee")) return false;
  tick.EnvelopeOn = scan.Current() == 'E';
  // Stepping past the letter matters here: ReadNumber would otherwise take the "E" as the hex
  // digit 14.
  scan.Advance();

  if (!scan.ReadNumber(v)) return false;
  tick.ToneShift = static_cast<int16_t>(v);
  if (!scan.SkipTo("^_")) return false;
  tick.ToneAccumulate = scan.Current() == '^';
  scan.Advance();

  if (!scan.ReadNumber(v)) return false;
  v &= 31;  // five bits, sign-extended from bit 4: -16..15
  // "+1F" is 31, has bit 4 set and becomes -1; "-05" masks to 27 and comes back as -5.
  tick.EnvNoiseShift = static_cast<int8_t>(v & 16 ? v - 32 : v);
  if (!scan.SkipTo("^_")) return false;
  tick.EnvNoiseAccumulate = scan.Current() == '^';
  scan.Advance();

  if (!scan.ReadNumber(v)) return false;
  tick.Amplitude = static_cast<uint8_t>(v & 15);
  if (!scan.SkipTo("+-_")) return false;
  if (scan.Current() != '_') {
    tick.AmplitudeSlide = true;
    tick.AmplitudeSlideUp = scan.Current() == '+';
  }
  return scan.HasLoopMarkAfter();
}

void ParseSampleLine(std::string_view text, TSample& sample, int tickIndex, bool decimalNoise) {
  if (tickIndex < 0 || tickIndex >= kMaxSampleLength) return;
  if (ParseSampleTick(text, sample.Items[tickIndex], decimalNoise))
    sample.Loop = static_cast<uint8_t>(tickIndex);
}

std::string SampleTickToText(const TSampleTick& t) {
  const int tone = t.ToneShift;
  const int envNoise = t.EnvNoiseShift;
  const char slide = !t.AmplitudeSlide ? '_' : (t.AmplitudeSlideUp ? '+' : '-');
  // Shifts are written as sign and magnitude, so -3 appears as "-003" rather than in two's
  // complement. The widths are minimums: a tone shift beyond FFF takes a fourth digit and moves
  // the columns after it.
  return fmt::format("{}{}{} {}{:03X}{} {}{:02X}{} {:X}{}", t.ToneOn ? 'T' : '.',
                     t.NoiseOn ? 'N' : '.', t.EnvelopeOn ? 'E' : '.', tone < 0 ? '-' : '+',
                     tone < 0 ? -tone : tone, t.ToneAccumulate ? '^' : '_',
                     envNoise < 0 ? '-' : '+', envNoise < 0 ? -envNoise : envNoise,
                     t.EnvNoiseAccumulate ? '^' : '_', t.Amplitude & 15, slide);
}

std::vector<std::string> SampleToLines(const TSample* sample) {
  if (!sample) return {std::string(kAbsentSampleLine)};
  const int length = std::clamp<int>(sample->Length, 1, kMaxSampleLength);
  std::vector<std::string> lines;
  lines.reserve(length);
  for (int i = 0; i < length; ++i) {
    lines.push_back(SampleTickToText(sample->Items[i]));
    if (i == sample->Loop) lines.back() += " L";
  }
  return lines;
}

// ---- Pattern line ----

bool ParsePatternLine(std::string_view text, TPatternLine& line, bool decimalNoise, int noteTable) {
  if (text.size() != 48 && text.size() != 49) return false;
  std::string s(text);
  TPatternLine out;
  int v;
  // A note name can't pass as a number here, because its second character is "-" or "#", neither
  // of which is a digit.
  if (ReadPatternField(s, 0, 4, 65535, v)) {
    out.Envelope = static_cast<uint16_t>(v);
  } else {
    // The envelope given as a note (the editor's display of it): take that note's envelope
    // period and shift the line so that the other columns are where a 4-character field puts
    // them. No note or a release is not a period.
    std::optional<int> note = ParseNoteName(s);
    if (!note || *note < 0) return false;
    out.Envelope = EnvelopePeriodOfTone(NoteToTone(noteTable, *note));
    s.insert(s.begin(), ' ');
  }
  if (!(decimalNoise ? ReadDecimalField(s, 5, 2, 31, v) : ReadPatternField(s, 5, 2, 31, v)))
    return false;
  out.Noise = static_cast<uint8_t>(v);

  // Four envelope characters, a separator, two noise characters and another separator put the
  // first cell at 8; each cell is 13 characters plus a separator, so the next follow at 22 and 36.
  // Separators are never checked, so "|" and a blank read alike.
  static constexpr size_t kCellStart[3] = {8, 22, 36};
  for (int ch = 0; ch < 3; ++ch) {
    const size_t c = kCellStart[ch];
    TChannelLine& cell = out.Channel[ch];
    // The last cell ends at 36 + 13 = 49, so a 48-character line gets through only if the blank
    // was inserted above.
    if (c + 13 > s.size()) return false;
    std::optional<int> note = ParseNoteName(std::string_view(s).substr(c, 3));
    if (!note) return false;
    cell.Note = static_cast<int8_t>(*note);
    struct Field {
      size_t offset, width;
      int max;
      uint8_t* target;
    };
    const Field fields[] = {
        {4, 1, 31, &cell.Sample},      {5, 1, 15, &cell.Envelope}, {6, 1, 31, &cell.Ornament},
        {7, 1, 15, &cell.Volume},      {9, 1, 15, &cell.Command},  {10, 1, 15, &cell.Delay},
        {11, 2, 255, &cell.Parameter},
    };
    for (const Field& f : fields) {
      if (!ReadPatternField(s, c + f.offset, f.width, f.max, v)) return false;
      *f.target = static_cast<uint8_t>(v);
    }
  }
  // Stored only after the last field has passed, which keeps the caller's line intact on failure.
  line = out;
  return true;
}

bool ParsePatternLine(std::string_view text, TPattern& pattern, int lineIndex, bool decimalNoise,
                      int noteTable) {
  if (lineIndex < 0 || lineIndex >= kMaxPatternLength) return false;
  return ParsePatternLine(text, pattern.Items[lineIndex], decimalNoise, noteTable);
}

std::string PatternLineToText(const TPatternLine& line, const TPatternTextOptions& options) {
  std::string s;
  s.reserve(49);
  bool envelopeDone = false;
  if (options.envelopeAsNote && line.Envelope != 0) {
    int note = ToneToNote(options.noteTable, line.Envelope);
    // A note above 60 falls through to the hexadecimal form below.
    if (note <= 60) {
      s += ' ' + NoteToText(note);
      envelopeDone = true;
    }
  }
  if (!envelopeDone) s += PaddedField(line.Envelope, 4);
  s += options.separator;
  s += PaddedField(line.Noise, 2, options.decimalNoise);
  for (int k = 0; k < 3; ++k) {
    // The order affects display only: ParsePatternLine fills channels by position, so a reordered
    // line reads back with its channels swapped.
    const TChannelLine& cell = line.Channel[std::clamp(options.channelOrder[k], 0, 2)];
    s += options.separator;
    s += NoteToText(cell.Note);
    s += ' ';
    s += SingleDigit(cell.Sample);
    s += SingleDigit(cell.Envelope);
    s += SingleDigit(cell.Ornament);
    s += SingleDigit(cell.Volume);
    s += ' ';
    s += SingleDigit(cell.Command);
    s += SingleDigit(cell.Delay);
    s += PaddedField(cell.Parameter, 2);
  }
  return s;
}

std::string PatternLineToText(const TPattern& pattern, int lineIndex,
                              const TPatternTextOptions& options) {
  // An index out of range shows the nearest line, whereas the parser refuses one.
  return PatternLineToText(pattern.Items[std::clamp(lineIndex, 0, kMaxPatternLength - 1)], options);
}

}  // namespace nebrix
