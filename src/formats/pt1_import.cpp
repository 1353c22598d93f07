#include "formats/pt1_import.h"

#include <algorithm>
#include <array>
#include <string>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr size_t kTitleOffset = 69;
constexpr size_t kTitleLength = 30;
constexpr size_t kPositionsOffset = 99;
constexpr int kSampleCount = 16;    // samples 1..16
constexpr int kOrnamentCount = 16;  // ornaments 0..15; 0 is never read

using FileBytes = TImageBytes;

using Stream = TImageStream;

// What carries through the whole conversion.
struct ConversionState {
  std::array<int, 3> sample{};    // current sample per channel, 0 = none yet
  std::array<int, 3> ornament{};  // current ornament per channel
  std::array<bool, kSampleCount + 1> sampleUsed{};
  std::array<bool, kOrnamentCount> ornamentUsed{};
  std::array<int, kOrnamentCount>
      ornamentSample{};  // first sample heard with the ornament, 0 = none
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

// Decodes one group of channel ch into its cell of line. Returns false when the group runs past
// the end of the file.
bool DecodeGroup(ChannelCursor& cur, int ch, TPatternLine& line, ConversionState& st) {
  TChannelLine& cell = line.Channel[ch];
  // Each byte read moves the stream on, so the file's end bounds the loop.
  for (;;) {
    const uint8_t b = cur.stream.Next();
    if (cur.stream.broken) return false;
    if (b <= 0x5F) {
      cell.Note = static_cast<int8_t>(b);
      break;
    }
    if (b <= 0x6F) {
      cell.Sample = static_cast<uint8_t>(b - 0x5F);
      st.sample[ch] = cell.Sample;
      st.sampleUsed[cell.Sample] = true;
    } else if (b <= 0x7F) {
      const int o = b - 0x70;
      cell.Ornament = static_cast<uint8_t>(o);
      st.ornament[ch] = o;
      if (o != 0) st.ornamentUsed[o] = true;
      if (cell.Envelope == 0) cell.Envelope = 15;
    } else if (b == 0x80) {
      cell.Note = kSoundOff;
      break;
    } else if (b == 0x81) {
      cell.Envelope = 15;
      cell.Ornament = static_cast<uint8_t>(st.ornament[ch]);
    } else if (b <= 0x8F) {
      cell.Envelope = static_cast<uint8_t>(b - 0x81);
      const uint8_t lo = cur.stream.Next();
      const uint8_t hi = cur.stream.Next();
      if (cur.stream.broken) return false;
      line.Envelope = static_cast<uint16_t>(lo | hi << 8);
      cell.Ornament = static_cast<uint8_t>(st.ornament[ch]);
    } else if (b == 0x90) {
      break;
    } else if (b <= 0xA0) {
      cell.Command = 11;
      cell.Parameter = static_cast<uint8_t>(b - 0x91);
    } else if (b <= 0xB0) {
      const int v = b - 0xA1;
      cell.Volume = static_cast<uint8_t>(v == 0 ? 1 : v);
    } else {
      cur.emptyLines = b - 0xB1;
    }
  }
  // An ornament takes the loop of the first sample it is heard with.
  const int o = st.ornament[ch];
  if (o != 0 && st.ornamentSample[o] == 0) st.ornamentSample[o] = st.sample[ch];
  return true;
}

// Decodes the pattern whose three stream offsets are at record.
void DecodePattern(const FileBytes& bytes, size_t record, TPattern& pattern, ConversionState& st) {
  std::array<ChannelCursor, 3> cur{};
  for (int ch = 0; ch < 3; ++ch) cur[ch].stream = Stream{&bytes, bytes.Word(record + 2 * ch)};

  for (int line = 0; line < kMaxPatternLength; ++line) {
    TPatternLine& items = pattern.Items[line];
    for (int ch = 0; ch < 3; ++ch) {
      ChannelCursor& c = cur[ch];
      if (--c.counter >= 0) continue;
      // The pattern ends at a 0xFF opening a channel A group, or where the file ends.
      const bool ends = ch == 0 && (c.stream.AtEnd() || c.stream.Peek() == 0xFF);
      if (ends || !DecodeGroup(c, ch, items, st)) {
        items = EmptyLine();
        pattern.Length = line;
        return;
      }
      c.counter = c.emptyLines;
    }
  }
  pattern.Length = kMaxPatternLength;
}

void ConvertSample(const FileBytes& bytes, int n, TModule& module) {
  const size_t offset = bytes.Word(3 + 2 * (n - 1));
  if (!bytes.Has(offset, 2)) return;
  const int length = bytes.Byte(offset);
  const int loop = bytes.Byte(offset + 1);
  if (length > kMaxSampleLength || loop > kMaxSampleLength - 1) return;
  if (!bytes.Has(offset + 2, 3 * static_cast<size_t>(length))) return;

  auto sample = std::make_unique<TSample>();
  sample->Length = static_cast<uint8_t>(length);
  sample->Loop = static_cast<uint8_t>(loop);
  for (int i = 0; i < length; ++i) {
    const size_t t = offset + 2 + 3 * static_cast<size_t>(i);
    const uint8_t b0 = bytes.Byte(t), b1 = bytes.Byte(t + 1), b2 = bytes.Byte(t + 2);
    TSampleTick& tick = sample->Items[i];
    const int shift = (b0 >> 4) * 256 + b2;
    tick.ToneShift = static_cast<int16_t>((b1 & 0x20) ? shift : -shift);
    tick.Amplitude = b0 & 0x0F;
    tick.NoiseOn = (b1 & 0x80) == 0;
    if (tick.NoiseOn)
      tick.EnvNoiseShift = static_cast<int8_t>((b1 & 0x10) ? (b1 & 0x1F) - 32 : b1 & 0x1F);
    tick.ToneOn = (b1 & 0x40) == 0;
    tick.EnvelopeOn = true;
  }
  module.Samples[n] = std::move(sample);
}

void ConvertOrnament(const FileBytes& bytes, int n, int withSample, TModule& module) {
  int length = 32, loop = 0;
  if (withSample != 0) {
    const size_t s = bytes.Word(3 + 2 * (withSample - 1));
    // A sample whose header is outside the file counts as no sample.
    if (bytes.Has(s, 2)) {
      length = bytes.Byte(s);
      loop = bytes.Byte(s + 1);
    }
  }
  const size_t offset = bytes.Word(35 + 2 * n);
  if (!bytes.Has(offset, static_cast<size_t>(length))) return;
  auto ornament = std::make_unique<TOrnament>();
  ornament->Length = length;
  ornament->Loop = loop;
  for (int i = 0; i < length; ++i) ornament->Items[i] = static_cast<int8_t>(bytes.Byte(offset + i));
  module.Ornaments[n] = std::move(ornament);
}

}  // namespace

bool ImportPT1(const uint8_t* image, size_t size, TModule& module) {
  const FileBytes bytes(image, size);
  if (!bytes.Has(0, kPositionsOffset)) return false;
  const int positionCount = bytes.Byte(1);
  if (!bytes.Has(kPositionsOffset, positionCount)) return false;

  module.Title = TrimTrailingSpaces(
      std::string(reinterpret_cast<const char*>(image + kTitleOffset), kTitleLength));
  module.Author.clear();
  module.NoteTable = 1;
  module.Speed = bytes.Byte(0);

  const size_t patternTable = bytes.Word(67);
  ConversionState st;
  int length = 0;
  for (; length < positionCount; ++length) {
    const int p = bytes.Byte(kPositionsOffset + length);
    // A pattern number the module cannot hold, or a pattern record outside the file, ends the
    // positions list: what came before is kept.
    if (p >= kMaxPatterns) break;
    const size_t record = patternTable + 6 * static_cast<size_t>(p);
    if (!module.Patterns[p]) {
      if (!bytes.Has(record, 6)) break;
      auto pattern = std::make_unique<TPattern>();
      DecodePattern(bytes, record, *pattern, st);
      module.Patterns[p] = std::move(pattern);
    }
    module.Positions.Value[length] = p;
  }
  module.Positions.Length = length;
  // The player needs the loop inside the list; a loop past its end goes to the last position.
  const int loop = bytes.Byte(2);
  module.Positions.Loop = length == 0 ? 0 : std::min(loop, length - 1);

  for (int n = 1; n <= kSampleCount; ++n)
    if (st.sampleUsed[n]) ConvertSample(bytes, n, module);
  for (int n = 1; n < kOrnamentCount; ++n)
    if (st.ornamentUsed[n]) ConvertOrnament(bytes, n, st.ornamentSample[n], module);
  return true;
}

}  // namespace nebrix
