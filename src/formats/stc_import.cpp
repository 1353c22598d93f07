#include "formats/stc_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr size_t kPositionsOffsetField = 1;
constexpr size_t kOrnamentsOffsetField = 3;
constexpr size_t kPatternsOffsetField = 5;
constexpr size_t kIdentifierOffset = 7;
constexpr size_t kIdentifierLength = 18;
constexpr size_t kSizeField = 25;
constexpr size_t kSampleRecordsOffset = 27;
constexpr size_t kHeaderSize = 27;

constexpr size_t kSampleRecordSize = 99;    // number, 32 ticks of 3 bytes, loop start, loop length
constexpr size_t kOrnamentRecordSize = 33;  // number, 32 offsets
constexpr size_t kPatternRecordSize = 7;    // number, channel A, B, C stream offsets
constexpr int kStcTicks = 32;
constexpr int kStcSamples = 16;
constexpr int kStcOrnaments = 16;

// Identifiers that the compilers and editors write in place of a song name.
constexpr const char* kToolIdentifiers[] = {
    "SONG BY ST COMPILE", "SONG BY MB COMPILE",    "SONG BY ST-COMPILE", "SOUND TRACKER v1.1",
    "S.T.FULL EDITION  ", "S.T.FULL EDITION \x7F", "SOUND TRACKER v1.3",
};

using ImageReader = TImageBytes;

// The first record of recordSize bytes, from first on, whose number byte is number; records are
// looked at as long as they lie wholly inside the file.
std::optional<size_t> FindRecord(const ImageReader& r, size_t first, size_t recordSize,
                                 uint8_t number) {
  for (size_t at = first; r.Has(at, recordSize); at += recordSize)
    if (r.Byte(at) == number) return at;
  return std::nullopt;
}

std::string TrimTrailingSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The loop section [first, end) of a 32-entry list with an STC loop start (1-based, 0 = none)
// and loop length; none when the list does not loop.
std::optional<std::pair<int, int>> LoopSection(uint8_t start, uint8_t length) {
  if (start == 0) return std::nullopt;
  int loop = std::min(start - 1, kStcTicks - 1);
  const int end = std::clamp(start + length, 1, kStcTicks);
  loop = std::min(loop, end - 1);
  return std::make_pair(loop, end);
}

// Lays a looped 32-entry list out for a player that loops within the list itself: STC plays all
// 32 entries and only then repeats the section, so a section ending before entry 32 is copied
// after it and the loop starts on the copy. Returns the new length and loop.
template <typename Items>
std::pair<int, int> RebuildLoop(Items& items, std::pair<int, int> section) {
  const auto [loop, end] = section;
  if (end >= kStcTicks) return {kStcTicks, loop};
  for (int k = 0; k < end - loop; ++k) items[kStcTicks + k] = items[loop + k];
  return {kStcTicks + end - loop, kStcTicks};
}

TSampleTick ConvertTick(uint8_t b0, uint8_t b1, uint8_t b2) {
  TSampleTick t;
  t.Amplitude = b0 & 0x0F;
  const int shift = (b0 >> 4) << 8 | b2;
  t.ToneShift = static_cast<int16_t>(b1 & 0x20 ? shift : -shift);
  t.ToneOn = !(b1 & 0x40);
  t.NoiseOn = !(b1 & 0x80);
  if (t.NoiseOn) t.EnvNoiseShift = static_cast<int8_t>(b1 & 0x10 ? (b1 & 0x1F) - 32 : b1 & 0x1F);
  t.EnvelopeOn = true;
  return t;
}

struct Channel {
  size_t pos = 0;
  int skip = 0;
  int counter = 0;
};

enum class GroupResult { kDone, kPatternEnd, kOutOfData };

// What the pattern decoding learns about the instruments, across all patterns.
struct Instruments {
  std::array<int, 3> sample{-1, -1, -1};  // current STC sample of each channel, -1 = none yet
  std::array<int, 3> ornament{};          // current STC ornament of each channel
  std::array<bool, kStcSamples> sampleUsed{};
  std::array<bool, kStcOrnaments> ornamentUsed{};
  std::array<int, kStcOrnaments> ornamentSample{-1, -1, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, -1, -1};
};

class Converter {
 public:
  Converter(const ImageReader& r, size_t fileSize, TModule& m)
      : r_(r), fileSize_(fileSize), m_(m) {}
  bool Run();

 private:
  void ReadTitle();
  // Decodes the pattern of record with a transposition into a new module pattern.
  void DecodePattern(size_t record, uint8_t transposition, TPattern& pattern);
  GroupResult DecodeGroup(int c, uint8_t transposition, TPatternLine& line);
  void ConvertSamples();
  void ConvertOrnaments();

  const ImageReader& r_;
  size_t fileSize_;
  TModule& m_;
  std::array<Channel, 3> chans_{};
  Instruments inst_;
};

void Converter::ReadTitle() {
  std::string id(kIdentifierLength, '\0');
  for (size_t i = 0; i < kIdentifierLength; ++i)
    id[i] = static_cast<char>(r_.Byte(kIdentifierOffset + i));
  for (const char* tool : kToolIdentifiers)
    if (std::memcmp(id.data(), tool, kIdentifierLength) == 0) return;
  // The size field of a file written by other tools may hold two more characters of the name.
  const uint16_t sizeWord = r_.Word(kSizeField);
  if (sizeWord != fileSize_ && (sizeWord & 0xFF) > 31) {
    id += static_cast<char>(sizeWord & 0xFF);
    if (sizeWord > 8191) id += static_cast<char>(sizeWord >> 8);
  }
  m_.Title = TrimTrailingSpaces(std::move(id));
}

GroupResult Converter::DecodeGroup(int c, uint8_t transposition, TPatternLine& line) {
  Channel& ch = chans_[c];
  TChannelLine& cell = line.Channel[c];
  for (bool first = true;; first = false) {
    if (!r_.Has(ch.pos)) return GroupResult::kOutOfData;
    const uint8_t b = r_.Byte(ch.pos++);
    if (b == 0xFF && first && c == 0) return GroupResult::kPatternEnd;
    if (b <= 0x5F) {
      cell.Note = static_cast<int8_t>(std::min(b + transposition, kMaxNote));
      return GroupResult::kDone;
    }
    if (b <= 0x6F) {
      const int s = b - 0x60;
      cell.Sample = static_cast<uint8_t>(s + 1);
      inst_.sample[c] = s;
      inst_.sampleUsed[s] = true;
    } else if (b <= 0x7F) {
      const int o = b - 0x70;
      cell.Ornament = static_cast<uint8_t>(o);
      cell.Envelope = 15;
      inst_.ornament[c] = o;
      inst_.ornamentUsed[o] = true;
    } else if (b == 0x80) {
      cell.Note = kSoundOff;
      return GroupResult::kDone;
    } else if (b == 0x81) {
      return GroupResult::kDone;
    } else if (b == 0x82) {
      cell.Ornament = 0;
      cell.Envelope = 15;
      inst_.ornament[c] = 0;
    } else if (b <= 0x8E) {
      if (!r_.Has(ch.pos)) return GroupResult::kOutOfData;
      cell.Envelope = static_cast<uint8_t>(b - 0x80);
      line.Envelope = r_.Byte(ch.pos++);
      cell.Ornament = 0;
      inst_.ornament[c] = 0;
    } else if (b >= 0xA1 && b <= 0xFE) {
      ch.skip = b - 0xA1;
    }
    // 0x8F..0xA0, and 0xFF anywhere but at the start of a channel A group, mean nothing.
  }
}

void Converter::DecodePattern(size_t record, uint8_t transposition, TPattern& pattern) {
  for (int c = 0; c < 3; ++c) chans_[c] = Channel{r_.Word(record + 1 + 2 * c), 0, 0};
  int line = 0;
  for (; line < kMaxPatternLength; ++line) {
    TPatternLine decoded = EmptyLine();
    GroupResult result = GroupResult::kDone;
    for (int c = 0; c < 3 && result == GroupResult::kDone; ++c) {
      Channel& ch = chans_[c];
      if (--ch.counter >= 0) continue;
      // A stream that runs past the end of the file ends the pattern before the cut line.
      result = DecodeGroup(c, transposition, decoded);
      ch.counter = ch.skip;
      // An ornament follows the loop of the first sample heard with it.
      const int o = inst_.ornament[c];
      if (inst_.sample[c] >= 0 && inst_.ornamentSample[o] < 0)
        inst_.ornamentSample[o] = inst_.sample[c];
    }
    if (result != GroupResult::kDone) break;
    pattern.Items[line] = decoded;
  }
  pattern.Length = line;
}

void Converter::ConvertSamples() {
  for (int n = 0; n < kStcSamples; ++n) {
    if (!inst_.sampleUsed[n]) continue;
    const std::optional<size_t> rec =
        FindRecord(r_, kSampleRecordsOffset, kSampleRecordSize, static_cast<uint8_t>(n));
    if (!rec) continue;  // nothing to convert; cells naming it play silently
    auto s = std::make_unique<TSample>();
    for (int t = 0; t < kStcTicks; ++t) {
      const size_t at = *rec + 1 + 3 * t;
      s->Items[t] = ConvertTick(r_.Byte(at), r_.Byte(at + 1), r_.Byte(at + 2));
    }
    const auto section = LoopSection(r_.Byte(*rec + 97), r_.Byte(*rec + 98));
    if (!section) {
      // Plays its 32 ticks and falls silent on the default tick after them.
      s->Length = kStcTicks + 1;
      s->Loop = kStcTicks;
    } else {
      const auto [length, loop] = RebuildLoop(s->Items, *section);
      s->Length = static_cast<uint8_t>(length);
      s->Loop = static_cast<uint8_t>(loop);
    }
    m_.Samples[n + 1] = std::move(s);
  }
}

void Converter::ConvertOrnaments() {
  const size_t table = r_.Word(kOrnamentsOffsetField);
  for (int n = 1; n < kStcOrnaments; ++n) {
    if (!inst_.ornamentUsed[n]) continue;
    const std::optional<size_t> rec =
        FindRecord(r_, table, kOrnamentRecordSize, static_cast<uint8_t>(n));
    if (!rec) continue;
    // STC ornaments have no loop of their own: they follow the loop of the sample first heard
    // with them. A sample record that cannot be found ends the conversion of ornaments.
    std::optional<std::pair<int, int>> section;
    if (inst_.ornamentSample[n] >= 0) {
      const std::optional<size_t> srec = FindRecord(r_, kSampleRecordsOffset, kSampleRecordSize,
                                                    static_cast<uint8_t>(inst_.ornamentSample[n]));
      if (!srec) return;
      section = LoopSection(r_.Byte(*srec + 97), r_.Byte(*srec + 98));
    }
    auto o = std::make_unique<TOrnament>();
    for (int k = 0; k < kStcTicks; ++k) o->Items[k] = static_cast<int8_t>(r_.Byte(*rec + 1 + k));
    if (!section) {
      o->Length = kStcTicks;
      o->Loop = 0;
    } else {
      const auto [length, loop] = RebuildLoop(o->Items, *section);
      o->Length = length;
      o->Loop = loop;
    }
    m_.Ornaments[n] = std::move(o);
  }
}

bool Converter::Run() {
  ReadTitle();
  m_.Author.clear();
  m_.NoteTable = 1;
  m_.Speed = r_.Byte(0);
  m_.Positions = TPositionList{};

  const size_t positions = r_.Word(kPositionsOffsetField);
  const size_t patterns = r_.Word(kPatternsOffsetField);
  if (!r_.Has(positions)) return false;
  const int count = r_.Byte(positions) + 1;

  // Each distinct (pattern, transposition) pair becomes one module pattern.
  std::map<std::pair<uint8_t, uint8_t>, int> pairs;
  int converted = 0;
  for (; converted < count; ++converted) {
    const size_t at = positions + 1 + 2 * converted;
    if (!r_.Has(at, 2)) break;
    const auto pair = std::make_pair(r_.Byte(at), r_.Byte(at + 1));
    auto found = pairs.find(pair);
    if (found == pairs.end()) {
      // The module holds 85 patterns: a position needing one more ends the list.
      const int number = static_cast<int>(pairs.size());
      if (number >= kMaxPatterns) break;
      const std::optional<size_t> rec = FindRecord(r_, patterns, kPatternRecordSize, pair.first);
      if (!rec) break;
      auto pattern = std::make_unique<TPattern>();
      DecodePattern(*rec, pair.second, *pattern);
      m_.Patterns[number] = std::move(pattern);
      found = pairs.emplace(pair, number).first;
    }
    m_.Positions.Value[converted] = found->second;
  }
  m_.Positions.Length = converted;
  m_.Positions.Loop = 0;
  if (converted == 0) return false;

  ConvertSamples();
  ConvertOrnaments();
  return true;
}

}  // namespace

bool ImportSTC(const uint8_t* image, size_t size, TModule& module) {
  const ImageReader reader(image, size);
  if (!reader.Has(0, kHeaderSize)) return false;
  return Converter(reader, size, module).Run();
}

}  // namespace nebrix
