#include "formats/stp_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr char kTitleMark[] = "KSA SOFTWARE COMPILATION OF ";
constexpr size_t kTitleMarkOffset = 10;
constexpr size_t kTitleMarkLength = sizeof(kTitleMark) - 1;  // 28
constexpr size_t kTitleOffset = 38;
constexpr size_t kTitleLength = 25;
constexpr int kSampleCount = 15;    // samples 1..15
constexpr int kOrnamentCount = 16;  // ornaments 0..15; 0 is never created
constexpr int kPatternNumbers = 256 / 6 + 1;

using FileBytes = TImageBytes;

using Stream = TImageStream;

struct ConversionState {
  std::array<int, 3> glissando{};  // running glissando step per channel, 0 = none
  std::array<bool, kSampleCount + 1> sampleUsed{};
  std::array<bool, kOrnamentCount> ornamentUsed{};
};

struct ChannelCursor {
  Stream stream;
  int emptyLines = 0;
  int counter = 0;
};

std::string TrimTrailingSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A glissando step as the module's tone slide: positive steps lower the pitch (command 1).
void SetSlide(TChannelLine& cell, int g) {
  cell.Delay = 1;
  cell.Command = g > 0 ? 1 : 2;
  cell.Parameter = static_cast<uint8_t>(g > 0 ? g : -g);
}

// Decodes one group of channel ch into its cell of line. Returns false when the group runs past
// the end of the file.
bool DecodeGroup(ChannelCursor& cur, int ch, int transposition, TPatternLine& line,
                 ConversionState& st) {
  TChannelLine& cell = line.Channel[ch];
  int& glissando = st.glissando[ch];
  bool stopRequested = false;
  // Each byte read moves the stream on, so the file's end bounds the loop.
  for (;;) {
    const uint8_t b = cur.stream.Next();
    if (cur.stream.broken) return false;
    if (b == 0x00) continue;
    if (b <= 0x60) {
      const int note = (b - 1 + transposition) & 0xFF;
      cell.Note = static_cast<int8_t>(std::min(note, kMaxNote));
      if (stopRequested)
        glissando = 0;
      else if (glissando != 0 && cell.Command == 0)
        SetSlide(cell, glissando);
      return true;
    }
    if (b <= 0x6F) {
      cell.Sample = static_cast<uint8_t>(b - 0x60);
      st.sampleUsed[cell.Sample] = true;
    } else if (b <= 0x7F) {
      cell.Ornament = static_cast<uint8_t>(b - 0x70);
      if (cell.Ornament != 0) st.ornamentUsed[cell.Ornament] = true;
      cell.Envelope = 15;
      stopRequested = true;
    } else if (b <= 0xBF) {
      cur.emptyLines = b - 0x80;
    } else if (b == 0xC0) {
      cell.Envelope = 15;
      cell.Ornament = 0;
      stopRequested = true;
    } else if (b <= 0xCF) {
      cell.Envelope = static_cast<uint8_t>(b == 0xCF ? 7 : b - 0xC0);
      line.Envelope = cur.stream.Next();
      if (cur.stream.broken) return false;
      cell.Ornament = 0;
      stopRequested = true;
    } else if (b <= 0xEF) {
      if (b <= 0xDF) cell.Note = kSoundOff;
      // Without a note to carry it, a stopped glissando needs an explicit end of the slide.
      if (stopRequested && glissando != 0) {
        glissando = 0;
        if (cell.Command == 0) {
          cell.Command = 1;
          cell.Delay = 0;
          cell.Parameter = 0;
        }
      }
      return true;
    } else if (b == 0xF0) {
      const int g = static_cast<int8_t>(cur.stream.Next());
      if (cur.stream.broken) return false;
      if (g == 0) {
        stopRequested = true;
      } else {
        glissando = g;
        SetSlide(cell, g);
      }
    } else {
      cell.Volume = static_cast<uint8_t>(256 - b);
    }
  }
}

// Decodes the pattern whose three stream offsets are at record, with the transposition.
void DecodePattern(const FileBytes& bytes, size_t record, int transposition, TPattern& pattern,
                   ConversionState& st) {
  std::array<ChannelCursor, 3> cur{};
  for (int ch = 0; ch < 3; ++ch) cur[ch].stream = Stream{&bytes, bytes.Word(record + 2 * ch)};

  for (int line = 0; line < kMaxPatternLength; ++line) {
    TPatternLine& items = pattern.Items[line];
    for (int ch = 0; ch < 3; ++ch) {
      ChannelCursor& c = cur[ch];
      if (--c.counter >= 0) continue;
      // The pattern ends at a 0x00 opening a channel A group, or where the file ends.
      const bool ends = ch == 0 && (c.stream.AtEnd() || c.stream.Peek() == 0x00);
      if (ends || !DecodeGroup(c, ch, transposition, items, st)) {
        items = EmptyLine();
        pattern.Length = line;
        return;
      }
      c.counter = c.emptyLines;
    }
  }
  pattern.Length = kMaxPatternLength;
}

void ConvertSample(const FileBytes& bytes, size_t table, int n, TModule& module) {
  const size_t entry = table + 2 * static_cast<size_t>(n - 1);
  if (!bytes.Has(entry, 2)) return;
  const size_t offset = bytes.Word(entry);
  if (!bytes.Has(offset, 2)) return;
  const int loop = bytes.Byte(offset);
  const int length = bytes.Byte(offset + 1);
  if ((loop != 0xFF && loop > kMaxSampleLength - 1) || length > kMaxSampleLength) return;
  if (!bytes.Has(offset + 2, 4 * static_cast<size_t>(length))) return;

  auto sample = std::make_unique<TSample>();
  for (int i = 0; i < length; ++i) {
    const size_t t = offset + 2 + 4 * static_cast<size_t>(i);
    const uint8_t b0 = bytes.Byte(t), b1 = bytes.Byte(t + 1);
    TSampleTick& tick = sample->Items[i];
    tick.ToneShift = static_cast<int16_t>(bytes.Word(t + 2));
    tick.Amplitude = b0 & 0x0F;
    tick.EnvelopeOn = (b1 & 0x01) != 0;
    tick.ToneOn = (b0 & 0x10) == 0;
    tick.NoiseOn = (b0 & 0x80) == 0;
    if (tick.EnvelopeOn || tick.NoiseOn) {
      const int v = (b1 >> 1) & 0x1F;
      tick.EnvNoiseShift = static_cast<int8_t>(v >= 16 ? v - 32 : v);
    }
  }
  if (loop == 0xFF) {
    // No loop: one silent tick after the sample holds the silence. A 64-tick sample has no room
    // for it; its length of 65 is left for CheckModule to refuse.
    sample->Loop = static_cast<uint8_t>(length);
    sample->Length = static_cast<uint8_t>(length + 1);
  } else {
    sample->Loop = static_cast<uint8_t>(loop);
    sample->Length = static_cast<uint8_t>(length);
  }
  module.Samples[n] = std::move(sample);
}

void ConvertOrnament(const FileBytes& bytes, size_t table, int n, TModule& module) {
  const size_t entry = table + 2 * static_cast<size_t>(n);
  if (!bytes.Has(entry, 2)) return;
  const size_t offset = bytes.Word(entry);
  if (!bytes.Has(offset, 2)) return;
  const int loop = bytes.Byte(offset);
  const int length = bytes.Byte(offset + 1);
  if (!bytes.Has(offset + 2, static_cast<size_t>(length))) return;
  auto ornament = std::make_unique<TOrnament>();
  ornament->Loop = loop;
  ornament->Length = length;
  for (int i = 0; i < length; ++i)
    ornament->Items[i] = static_cast<int8_t>(bytes.Byte(offset + 2 + i));
  module.Ornaments[n] = std::move(ornament);
}

}  // namespace

bool ImportSTP(const uint8_t* image, size_t size, TModule& module) {
  const FileBytes bytes(image, size);
  if (!bytes.Has(0, 9)) return false;
  const size_t positions = bytes.Word(1);
  if (!bytes.Has(positions, 2)) return false;
  const int positionCount = bytes.Byte(positions);
  if (!bytes.Has(positions + 2, 2 * static_cast<size_t>(positionCount))) return false;

  module.Title.clear();
  if (bytes.Has(kTitleOffset, kTitleLength) &&
      std::memcmp(image + kTitleMarkOffset, kTitleMark, kTitleMarkLength) == 0)
    module.Title = TrimTrailingSpaces(
        std::string(reinterpret_cast<const char*>(image + kTitleOffset), kTitleLength));
  module.Author.clear();
  module.NoteTable = 1;
  module.Speed = bytes.Byte(0);

  const size_t patternTable = bytes.Word(3);
  ConversionState st;
  // Module pattern of each (pattern, transposition) pair, -1 = not met yet.
  std::vector<int> patternOf(kPatternNumbers * 256, -1);
  int patternCount = 0;
  int length = 0;
  for (; length < positionCount; ++length) {
    const size_t at = positions + 2 + 2 * static_cast<size_t>(length);
    const int pattern = bytes.Byte(at) / 6;
    const int transposition = bytes.Byte(at + 1);
    int& number = patternOf[pattern * 256 + transposition];
    if (number >= 0) {
      // Replaying a pattern starts it without a running glissando.
      st.glissando = {};
    } else {
      // An 86th pattern, or a pattern record outside the file, ends the positions list: what
      // came before is kept.
      const size_t record = patternTable + 6 * static_cast<size_t>(pattern);
      if (patternCount == kMaxPatterns || !bytes.Has(record, 6)) break;
      auto decoded = std::make_unique<TPattern>();
      DecodePattern(bytes, record, transposition, *decoded, st);
      number = patternCount++;
      module.Patterns[number] = std::move(decoded);
    }
    module.Positions.Value[length] = number;
  }
  module.Positions.Length = length;
  const int loop = bytes.Byte(positions + 1);
  module.Positions.Loop = loop < length ? loop : std::max(length - 1, 0);

  const size_t sampleTable = bytes.Word(7);
  for (int n = 1; n <= kSampleCount; ++n)
    if (st.sampleUsed[n]) ConvertSample(bytes, sampleTable, n, module);
  const size_t ornamentTable = bytes.Word(5);
  for (int n = 1; n < kOrnamentCount; ++n)
    if (st.ornamentUsed[n]) ConvertOrnament(bytes, ornamentTable, n, module);
  return true;
}

}  // namespace nebrix
