#include "formats/text_module.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "formats/text_lines.h"
#include "model/note_tables.h"

namespace nebrix {

namespace {

// Everything up to the space counts as white space, as the line trimming of the format wants
// (tabs and the CR of CR LF files included).
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return s.substr(b);
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return s.substr(0, e);
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  std::transform(u.begin(), u.end(), u.begin(), UpperAscii);
  return u;
}

// prefix is given in upper case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperAscii(s[i]) != prefix[i]) return false;
  return true;
}

bool EqualsNoCase(std::string_view s, std::string_view upper) {
  return s.size() == upper.size() && StartsWithNoCase(s, upper);
}

// A decimal integer with an optional sign and nothing else, within int32.
bool TryParseInt(std::string_view s, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  value = static_cast<int32_t>(v);
  return true;
}

int32_t ConvertInt(std::string_view s) {
  int32_t v;
  if (!TryParseInt(s, v))
    throw ETextModuleError(fmt::format("'{}' is not a valid integer value", s));
  return v;
}

// The information text: what lies between the first "[Info]" and the "[/Info]" after it, in any
// case and across lines, trimmed. Absent when the file has no complete block.
std::optional<std::string> FindInfoBlock(const std::string& text) {
  const std::string upper = Upper(text);
  size_t open = upper.find("[INFO]");
  if (open == std::string::npos) return std::nullopt;
  open += 6;
  size_t close = upper.find("[/INFO]", open);
  if (close == std::string::npos) return std::nullopt;
  return std::string(Trim(std::string_view(text).substr(open, close - open)));
}

// Reads the modules of one file, one after another, from a shared line reader.
class TModuleReader {
 public:
  TModuleReader(TTextLineReader& reader, const TSettings& settings,
                const std::optional<std::string>& info)
      : reader_(reader), settings_(settings), info_(info) {}

  // Reads header and sections of one module (its "[Module]" line already read). nextModule tells
  // whether the module ended at a further "[Module]" line.
  int Read(TModule& m, bool& nextModule);

 private:
  int HeaderLine(std::string_view line, TModule& m);
  int PlayOrder(std::string_view value, TModule& m);
  // The number of a section header after its word, between the word and the closing bracket.
  static int SectionNumber(std::string_view line, size_t wordLength, int min, int max, int& number);

  TTextLineReader& reader_;
  const TSettings& settings_;
  const std::optional<std::string>& info_;
  // Per module: the noise columns' reading and the note table for envelopes given as notes.
  bool decimalNoise_ = false;
  int noteTable_ = 2;
};

int TModuleReader::Read(TModule& m, bool& nextModule) {
  nextModule = false;
  m.ChipFreq = settings_.DefaultChipFreq;
  m.IntFreq = settings_.DefaultIntFreq;
  if (info_) m.Info = *info_;
  decimalNoise_ = false;
  noteTable_ = m.NoteTable;

  std::string line;
  bool have;
  while ((have = reader_.Next(line)) && line[0] != '[') {
    if (int code = HeaderLine(line, m)) return code;
  }

  bool ornaments = false, samples = false, patterns = false;
  while (have) {
    int number = 0;
    if (EqualsNoCase(line, "[MODULE]")) {
      nextModule = true;
      break;
    }
    if (StartsWithNoCase(line, "[ORNAMENT")) {
      if (int code = SectionNumber(line, 9, 1, kMaxOrnaments, number)) return code;
      std::string body;
      if (!reader_.Next(body)) return kTextUnexpectedEnd;
      auto ornament = std::make_unique<TOrnament>();
      if (!ParseOrnamentLine(body, *ornament)) return kTextSyntaxError;
      m.Ornaments[number] = std::move(ornament);
      ornaments = true;
    } else if (StartsWithNoCase(line, "[SAMPLE")) {
      if (int code = SectionNumber(line, 7, 1, kMaxSamples, number)) return code;
      auto sample = std::make_unique<TSample>();
      if (!ReadSampleBody(reader_, *sample, decimalNoise_).empty()) return kTextBadSample;
      m.Samples[number] = std::move(sample);
      samples = true;
    } else if (StartsWithNoCase(line, "[PATTERN")) {
      if (int code = SectionNumber(line, 8, 0, kMaxPatterns - 1, number)) return code;
      auto pattern = std::make_unique<TPattern>();
      if (int code = ReadPatternBody(reader_, *pattern, decimalNoise_, noteTable_)) return code;
      m.Patterns[number] = std::move(pattern);
      patterns = true;
    } else if (info_ && StartsWithNoCase(line, "[INFO]")) {
      // The information text is free text; its lines must not be taken for sections or for the
      // start of the next module.
      bool closed = Upper(line).find("[/INFO]", 6) != std::string::npos;
      while (!closed && reader_.Next(line))
        closed = Upper(line).find("[/INFO]") != std::string::npos;
    }
    have = reader_.Next(line);
  }

  if (!ornaments) return kTextNoOrnaments;
  if (!samples) return kTextNoSamples;
  if (!patterns) return kTextNoPatterns;
  return kTextOk;
}

int TModuleReader::SectionNumber(std::string_view line, size_t wordLength, int min, int max,
                                 int& number) {
  size_t close = line.find(']', wordLength);
  if (close == std::string_view::npos) return kTextSyntaxError;
  int32_t n;
  if (!TryParseInt(Trim(line.substr(wordLength, close - wordLength)), n)) return kTextSyntaxError;
  if (n < min || n > max) return kTextOutOfRange;
  number = n;
  return kTextOk;
}

int TModuleReader::HeaderLine(std::string_view line, TModule& m) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return kTextSyntaxError;
  const std::string key = Upper(Trim(line.substr(0, eq)));
  const std::string_view value = TrimLeft(line.substr(eq + 1));
  int32_t n;

  if (key == "NEBRIXTRACKERII") {
    if (value.empty()) return kTextSyntaxError;
    m.NebrixModuleHeader = value != "0";
  } else if (key == "VERSION") {
    if (value.empty()) return kTextSyntaxError;
    m.FeaturesLevel = value == "3.5" ? 0 : value == "3.7" ? 2 : 1;
  } else if (key == "TITLE") {
    m.Title = std::string(value.substr(0, kMaxTitleLength));
  } else if (key == "AUTHOR") {
    m.Author = std::string(value.substr(0, kMaxTitleLength));
  } else if (key == "SHOWINFO") {
    m.ShowInfo = value == "1";
  } else if (key == "NOTETABLE") {
    if (!TryParseInt(value, n)) return kTextSyntaxError;
    // Table 5, the custom table, is one a module may name like the others.
    if (n < 0 || n > kCustomNoteTable) return kTextOutOfRange;
    m.NoteTable = static_cast<uint8_t>(n);
    noteTable_ = n;
  } else if (key == "CHIPFREQ") {
    m.ChipFreq = ConvertInt(value.substr(0, 10));
  } else if (key == "INTFREQ") {
    m.IntFreq = ConvertInt(value.substr(0, 10));
  } else if (key == "SPEED") {
    if (!TryParseInt(value, n)) return kTextSyntaxError;
    if (n < 1 || n > 255) return kTextOutOfRange;
    m.Speed = static_cast<uint8_t>(n);
  } else if (key == "NOISE") {
    if (EqualsNoCase(value, "DEC")) decimalNoise_ = true;
  } else if (key == "PLAYORDER") {
    return PlayOrder(value, m);
  } else if (key == "COLORS") {
    // An empty value holds no colours. Entries beyond the 256 positions are checked but dropped.
    if (value.empty()) return kTextOk;
    size_t index = 0, start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      const int32_t colour = ConvertInt(Trim(value.substr(start, comma - start)));
      if (index < m.Positions.Colors.size()) m.Positions.Colors[index] = colour;
      ++index;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return kTextOk;
}

int TModuleReader::PlayOrder(std::string_view value, TModule& m) {
  // An empty value is the empty list of a module without positions.
  if (value.empty()) return kTextOk;
  TPositionList& positions = m.Positions;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string_view item = Trim(value.substr(start, comma - start));
    if (item.empty()) return kTextSyntaxError;
    const bool loop = item[0] == 'L' || item[0] == 'l';
    if (loop) item = Trim(item.substr(1));
    int32_t n;
    if (!TryParseInt(item, n)) return kTextSyntaxError;
    if (positions.Length >= kMaxPositions || n < 0 || n >= kMaxPatterns) return kTextOutOfRange;
    if (loop) positions.Loop = positions.Length;
    positions.Value[positions.Length++] = n;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return kTextOk;
}

// A title or author as one line of the file: binary module titles may hold any byte, and a line
// break inside would end the line early and make the file unreadable.
std::string SingleLine(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

// The whole text of one module as SaveTextModule writes it.
std::string ModuleText(const TModule& m, bool append) {
  std::string s;
  auto line = [&s](std::string_view text) {
    s += text;
    s += "\r\n";
  };

  line("[Module]");
  line(m.NebrixModuleHeader ? "NebrixTrackerII=1" : "NebrixTrackerII=0");
  line(fmt::format("Version=3.{}", 5 + m.FeaturesLevel));
  line("Title=" + SingleLine(m.Title));
  line("Author=" + SingleLine(m.Author));
  if (!append) line(m.ShowInfo ? "ShowInfo=1" : "ShowInfo=0");
  line(fmt::format("NoteTable={}", m.NoteTable));
  line(fmt::format("ChipFreq={}", m.ChipFreq));
  line(fmt::format("IntFreq={}", m.IntFreq));
  line(fmt::format("Speed={}", m.Speed));
  line("Noise=HEX");

  const TPositionList& positions = m.Positions;
  const int count = std::clamp(positions.Length, 0, kMaxPositions);
  std::string order = "PlayOrder=";
  for (int i = 0; i < count; ++i) {
    if (i > 0) order += ',';
    if (i == positions.Loop) order += 'L';
    order += std::to_string(positions.Value[i]);
  }
  line(order);

  // Only the colours of the positions in the list are written, so the line is there exactly when
  // one of those is set: a mark left beyond the list would give a line that reads back to nothing.
  if (std::any_of(positions.Colors.begin(), positions.Colors.begin() + count,
                  [](int32_t c) { return c != 0; })) {
    std::string colours = "Colors=";
    for (int i = 0; i < count; ++i) {
      if (i > 0) colours += ',';
      colours += std::to_string(positions.Colors[i]);
    }
    line(colours);
  }
  line("");
  line("");

  for (int n = 1; n <= kMaxOrnaments; ++n) {
    line(fmt::format("[Ornament{}]", n));
    line(OrnamentToText(m.Ornaments[n].get()));
    line("");
  }
  for (int n = 1; n <= kMaxSamples; ++n) {
    line(fmt::format("[Sample{}]", n));
    for (const std::string& tick : SampleToLines(m.Samples[n].get())) line(tick);
    line("");
  }
  for (int n = 0; n < kMaxPatterns; ++n) {
    const TPattern* pattern = m.Patterns[n].get();
    if (!pattern) continue;
    line(fmt::format("[Pattern{}]", n));
    const int length = std::clamp(pattern->Length, 1, kMaxPatternLength);
    for (int i = 0; i < length; ++i) line(PatternLineToText(*pattern, i));
    line("");
  }

  if (!append && !Trim(m.Info).empty()) {
    line("[Info]");
    line(m.Info);
    line("[/Info]");
    line("");
    line("");
  }
  return s;
}

std::string SystemReason() {
  return errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
}

}  // namespace

std::string TextModuleErrorText(int code) {
  switch (code) {
    case kTextModuleNotFound:
      return "Module not found";
    case kTextSyntaxError:
      return "Syntax error";
    case kTextOutOfRange:
      return "Parameter out of range";
    case kTextUnexpectedEnd:
      return "Unexpected end of file";
    case kTextBadSample:
      return "Bad sample structure";
    case kTextBadPattern:
      return "Bad pattern structure";
    case kTextNoPatterns:
      return "Patterns not found";
    case kTextNoSamples:
      return "Samples not found";
    case kTextNoOrnaments:
      return "Ornaments not found";
    default:
      return "";
  }
}

std::string TextModuleErrorMessage(const TTextLoadResult& result) {
  std::string text = TextModuleErrorText(result.code);
  if (result.code > 0 && !text.empty()) text += fmt::format(" (line: {})", result.line);
  return text;
}

bool TTextLineReader::Next(std::string& line) {
  if (hasPutBack_) {
    hasPutBack_ = false;
    line = std::move(putBack_);
    return true;
  }
  std::string raw;
  while (std::getline(in_, raw)) {
    ++lineNumber_;
    std::string_view trimmed = Trim(raw);
    if (!trimmed.empty()) {
      line = std::string(trimmed);
      return true;
    }
  }
  return false;
}

void TTextLineReader::PutBack(std::string line) {
  putBack_ = std::move(line);
  hasPutBack_ = true;
}

std::string ReadSampleBody(TTextLineReader& reader, TSample& sample, bool decimalNoise) {
  TSample read;
  int count = 0;
  std::string line;
  while (reader.Next(line)) {
    if (line[0] == '[') {
      reader.PutBack(std::move(line));
      break;
    }
    if (count < kMaxSampleLength) ParseSampleLine(line, read, count++, decimalNoise);
  }
  if (count == 0) return "Error: empty sample";
  read.Length = static_cast<uint8_t>(count);
  read.Enabled = true;
  sample = read;
  return "";
}

int ReadPatternBody(TTextLineReader& reader, TPattern& pattern, bool decimalNoise, int noteTable) {
  auto read = std::make_unique<TPattern>();
  int count = 0;
  std::string line;
  while (reader.Next(line)) {
    if (line[0] == '[') {
      reader.PutBack(std::move(line));
      break;
    }
    if (count < kMaxPatternLength) {
      if (!ParsePatternLine(line, *read, count, decimalNoise, noteTable)) return kTextBadPattern;
      ++count;
    }
  }
  if (count == 0) return kTextBadPattern;
  read->Length = count;
  pattern = *read;
  return kTextOk;
}

TTextLoadResult LoadTextModule(std::istream& in, TModule& module, std::unique_ptr<TModule>& second,
                               std::unique_ptr<TModule>& third, const TSettings& settings) {
  second.reset();
  third.reset();
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::optional<std::string> info = FindInfoBlock(text);

  std::istringstream lines(text);
  TTextLineReader reader(lines);
  std::string line;
  if (!reader.Next(line) || !EqualsNoCase(line, "[MODULE]"))
    return {kTextModuleNotFound, reader.LineNumber()};

  TModuleReader modules(reader, settings, info);
  bool more = false;
  if (int code = modules.Read(module, more)) return {code, reader.LineNumber()};

  // A Turbo Sound set: up to two more modules; a fourth "[Module]" and what follows is ignored.
  std::unique_ptr<TModule> extra[2];
  for (auto& m : extra) {
    if (!more) break;
    auto next = NewModule(settings);
    if (int code = modules.Read(*next, more)) return {code, reader.LineNumber()};
    m = std::move(next);
  }
  second = std::move(extra[0]);
  third = std::move(extra[1]);
  return {kTextOk, reader.LineNumber()};
}

TTextLoadResult LoadTextModule(const std::string& fileName, TModule& module,
                               std::unique_ptr<TModule>& second, std::unique_ptr<TModule>& third,
                               const TSettings& settings) {
  errno = 0;
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    throw ETextModuleIOError(fmt::format("Cannot open file \"{}\"{}", fileName, SystemReason()));
  return LoadTextModule(in, module, second, third, settings);
}

void SaveTextModule(std::ostream& out, const TModule& module, bool append) {
  const std::string text = ModuleText(module, append);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) throw ETextModuleIOError("Cannot write the module text");
}

void SaveTextModule(const std::string& fileName, const TModule& module, bool append) {
  const std::string text = ModuleText(module, append);
  errno = 0;
  std::ofstream out;
  if (append) {
    // Appending continues a file written before; a missing file is an error, not a new file.
    out.open(fileName, std::ios::binary | std::ios::in | std::ios::out);
    if (out) out.seekp(0, std::ios::end);
  } else {
    out.open(fileName, std::ios::binary | std::ios::trunc);
  }
  if (!out)
    throw ETextModuleIOError(fmt::format("Cannot {} file \"{}\"{}", append ? "append to" : "create",
                                         fileName, SystemReason()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out)
    throw ETextModuleIOError(fmt::format("Cannot write file \"{}\"{}", fileName, SystemReason()));
}

}  // namespace nebrix
