/*
 * Turns a ProTracker 2 image into the module model. Ornaments and samples are converted by number,
 * whether or not a pattern uses them. The positions list is then walked, and a pattern is decoded
 * when its number first appears. PatternDecoder reads three byte streams side by side, one per
 * channel, and starts afresh for each pattern, so no noise value, ornament or line skip carries
 * over from one pattern to the next. Offsets taken from the file are checked against its length
 * before their data is read.
 */
#include "formats/pt2_import.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr size_t kSpeedField = 0;
constexpr size_t kLoopField = 2;
constexpr size_t kSampleOffsets = 3;     // 32 words, samples 0..31
constexpr size_t kOrnamentOffsets = 67;  // 16 words, ornaments 0..15
constexpr size_t kPatternTableField = 99;
constexpr size_t kTitleOffset = 101;
constexpr size_t kTitleLength = 30;
constexpr size_t kPositionsOffset = 131;

constexpr int kPt2Samples = 32;
constexpr int kPt2Ornaments = 16;
constexpr size_t kPatternRecordSize = 6;  // channel A, B, C stream offsets

using ImageReader = TImageBytes;

// Strips only the space character, so trailing zero bytes stay; a title of nothing but spaces
// becomes empty.
std::string TrimTrailingSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Reads the low five bits as two's complement: 15 stays 15, 16 becomes -16 and 31 becomes -1.
int FiveBitSigned(int v) {
  return v & 0x10 ? (v & 0x1F) - 32 : v & 0x1F;
}

// In b0, bit 0 mutes noise, bit 1 mutes tone, bit 2 makes the tone shift positive and bits 3 to 7
// hold the noise offset. For example F8 F1 02 gives tone and noise on, noise offset -1, amplitude
// 15 and tone shift -258 (0x102 negated).
TSampleTick ConvertTick(uint8_t b0, uint8_t b1, uint8_t b2) {
  TSampleTick t;
  t.EnvelopeOn = true;
  const int shift = (b1 & 0x0F) << 8 | b2;
  t.ToneShift = static_cast<int16_t>(b0 & 0x04 ? shift : -shift);
  t.Amplitude = b1 >> 4;
  t.NoiseOn = !(b0 & 0x01);
  if (t.NoiseOn) t.EnvNoiseShift = static_cast<int8_t>(FiveBitSigned(b0 >> 3));
  t.ToneOn = !(b0 & 0x02);
  return t;
}

void ConvertSamples(const ImageReader& r, TModule& m) {
  for (int n = 1; n < kPt2Samples; ++n) {
    const size_t at = r.Word(kSampleOffsets + 2 * n);
    // A zero offset marks an absent sample; without this test the header's own first bytes would
    // be read as one.
    if (at == 0 || !r.Has(at, 2)) continue;
    const int lengthByte = r.Byte(at);
    const int loopByte = r.Byte(at + 1);
    if (loopByte > 63 || lengthByte > 64) continue;
    const int length = lengthByte == 0 ? kMaxSampleLength : lengthByte;
    // A sample whose ticks do not all lie inside the file is left out.
    if (!r.Has(at + 2, 3 * static_cast<size_t>(length))) continue;
    auto s = std::make_unique<TSample>();
    s->Length = static_cast<uint8_t>(length);
    // A loop past the end moves to the last tick: length 4 with loop 9 gives 3. Length is at least
    // 1 here because zero was replaced above, so the result can't be negative.
    s->Loop = static_cast<uint8_t>(std::min(loopByte, length - 1));
    for (int t = 0; t < length; ++t) {
      const size_t tick = at + 2 + 3 * t;
      s->Items[t] = ConvertTick(r.Byte(tick), r.Byte(tick + 1), r.Byte(tick + 2));
    }
    m.Samples[n] = std::move(s);
  }
}

void ConvertOrnaments(const ImageReader& r, TModule& m) {
  for (int n = 1; n < kPt2Ornaments; ++n) {
    const size_t at = r.Word(kOrnamentOffsets + 2 * n);
    if (at == 0 || !r.Has(at, 2)) continue;
    const int lengthByte = r.Byte(at);
    const int length = lengthByte == 0 ? kMaxOrnamentLength : lengthByte;
    if (!r.Has(at + 2, static_cast<size_t>(length))) continue;
    auto o = std::make_unique<TOrnament>();
    o->Length = length;
    o->Loop = std::min<int>(r.Byte(at + 1), length - 1);
    for (int k = 0; k < length; ++k) o->Items[k] = static_cast<int8_t>(r.Byte(at + 2 + k));
    m.Ornaments[n] = std::move(o);
  }
}

// Per-channel state that lasts from line to line; skip and ornament hold until a later code in the
// stream changes them.
struct Channel {
  size_t pos = 0;
  int skip = 0;
  int counter = 0;
  uint8_t ornament = 0;
};

enum class GroupResult { kDone, kPatternEnd, kOutOfData };

class PatternDecoder {
 public:
  PatternDecoder(const ImageReader& r, size_t record) : r_(r) {
    for (int c = 0; c < 3; ++c) chans_[c].pos = r.Word(record + 2 * c);
  }

  // Each line is built in a fresh TPatternLine and stored only once its three channels succeed, so
  // a line cut off midway leaves nothing in the pattern and isn't counted in its length.
  void Decode(TPattern& pattern) {
    int line = 0;
    for (; line < kMaxPatternLength; ++line) {
      TPatternLine decoded = EmptyLine();
      GroupResult result = GroupResult::kDone;
      for (int c = 0; c < 3 && result == GroupResult::kDone; ++c) {
        Channel& ch = chans_[c];
        // With skip 2 the counter goes 2, 1, 0, -1, so two lines stay empty before the next group
        // is read. It starts at 0, which makes the first line read a group on all three channels.
        if (--ch.counter >= 0) continue;
        // A stream that runs past the end of the file ends the pattern before the cut line.
        result = DecodeGroup(c, decoded);
        ch.counter = ch.skip;
      }
      if (result != GroupResult::kDone) break;
      // Taken after all three channels, so a noise code on any of them sets this line, and the
      // value repeats on later lines until another code replaces it.
      decoded.Noise = noise_;
      pattern.Items[line] = decoded;
    }
    pattern.Length = line;
  }

 private:
  bool Next(Channel& ch, uint8_t& b) {
    if (!r_.Has(ch.pos)) return false;
    b = r_.Byte(ch.pos++);
    return true;
  }

  // Reads codes until a note, a sound-off or 0x70 closes the group. Each pass consumes at least
  // one byte, so the end of the file bounds the loop.
  GroupResult DecodeGroup(int c, TPatternLine& line) {
    Channel& ch = chans_[c];
    TChannelLine& cell = line.Channel[c];
    uint8_t b = 0, arg = 0;
    for (bool first = true;; first = false) {
      if (!Next(ch, b)) return GroupResult::kOutOfData;
      // Zero ends the pattern only as the first byte of a channel A group; anywhere else it falls
      // into the noise branch below and takes an argument.
      if (b == 0x00 && first && c == 0) return GroupResult::kPatternEnd;
      if (b <= 0x0B) {
        if (!Next(ch, arg)) return GroupResult::kOutOfData;
        // The module's noise column holds 0..31; the chip uses only those five bits anyway.
        noise_ = arg & 0x1F;
      } else if (b == 0x0C) {
        cell.Command = 1;
        cell.Delay = 0;
        cell.Parameter = 0;
      } else if (b == 0x0D) {
        if (!Next(ch, arg)) return GroupResult::kOutOfData;
        cell.Command = 3;
        cell.Delay = 1;
        // The sign is dropped: 0xFB (-5) is stored as 5.
        cell.Parameter = static_cast<uint8_t>(std::abs(static_cast<int8_t>(arg)));
        // The two bytes after the step are the PT2 player's own slide data.
        if (!Next(ch, arg) || !Next(ch, arg)) return GroupResult::kOutOfData;
      } else if (b == 0x0E) {
        if (!Next(ch, arg)) return GroupResult::kOutOfData;
        const int step = static_cast<int8_t>(arg);
        // The sign selects the command and the parameter holds the size: 0x05 gives command 1 with
        // 5, 0xFB gives command 2 with 5.
        cell.Command = step >= 0 ? 1 : 2;
        cell.Delay = 1;
        cell.Parameter = static_cast<uint8_t>(step >= 0 ? step : -step);
      } else if (b == 0x0F) {
        if (!Next(ch, arg)) return GroupResult::kOutOfData;
        cell.Command = 11;
        cell.Parameter = arg;
      } else if (b <= 0x1F) {
        cell.Volume = static_cast<uint8_t>(b - 0x10);
      } else if (b <= 0x5F) {
        ch.skip = b - 0x20;
      } else if (b <= 0x6F) {
        ch.ornament = static_cast<uint8_t>(b - 0x60);
        cell.Ornament = ch.ornament;
        // An envelope already chosen in this group is kept, so 0x72 with its two bytes followed by
        // 0x63 yields envelope 2 and ornament 3, the same as the reverse order.
        if (cell.Envelope == 0) cell.Envelope = 15;
      } else if (b == 0x70) {
        return GroupResult::kDone;
      } else if (b <= 0x7E) {
        if (!r_.Has(ch.pos, 2)) return GroupResult::kOutOfData;
        cell.Envelope = static_cast<uint8_t>(b - 0x70);
        // This word belongs to the whole line, so a later channel's envelope code on the same line
        // overwrites it.
        line.Envelope = r_.Word(ch.pos);
        ch.pos += 2;
        cell.Ornament = ch.ornament;
      } else if (b == 0x7F) {
        cell.Envelope = 15;
        cell.Ornament = ch.ornament;
      } else if (b <= 0xDF) {
        cell.Note = static_cast<int8_t>(b - 0x80);
        return GroupResult::kDone;
      } else if (b == 0xE0) {
        cell.Note = kSoundOff;
        return GroupResult::kDone;
      } else {
        cell.Sample = static_cast<uint8_t>(b - 0xE0);
      }
    }
  }

  // Held by reference, so the reader must outlive the decoder.
  const ImageReader& r_;
  std::array<Channel, 3> chans_{};
  uint8_t noise_ = 0;
};

}  // namespace

bool ImportPT2(const uint8_t* image, size_t size, TModule& module, const TSettings& settings) {
  const ImageReader r(image, size);
  // Covers the fixed-offset header reads below. The positions list starts right after this range,
  // so it is checked byte by byte instead.
  if (!r.Has(0, kPositionsOffset)) return false;

  if (settings.DetectFeaturesLevel) module.FeaturesLevel = 0;
  if (settings.DetectModuleHeader) module.NebrixModuleHeader = false;
  std::string title(kTitleLength, '\0');
  for (size_t i = 0; i < kTitleLength; ++i) title[i] = static_cast<char>(r.Byte(kTitleOffset + i));
  module.Title = TrimTrailingSpaces(std::move(title));
  module.Author.clear();
  module.NoteTable = 1;
  module.Speed = r.Byte(kSpeedField);

  ConvertOrnaments(r, module);
  ConvertSamples(r, module);

  const size_t patternTable = r.Word(kPatternTableField);
  std::array<bool, kMaxPatterns> decoded{};
  int count = 0;
  bool failed = false;
  for (; count < kMaxPositions; ++count) {
    const size_t at = kPositionsOffset + count;
    if (!r.Has(at)) break;
    const uint8_t number = r.Byte(at);
    // A byte with its high bit set closes the list.
    if (number & 0x80) break;
    // Patterns map one to one; a number the module cannot hold is left for the module check.
    if (number < kMaxPatterns && !decoded[number]) {
      const size_t record = patternTable + kPatternRecordSize * number;
      if (!r.Has(record, kPatternRecordSize)) {
        // Leaving count at this position keeps the ones before it.
        failed = true;
        break;
      }
      auto pattern = std::make_unique<TPattern>();
      PatternDecoder(r, record).Decode(*pattern);
      module.Patterns[number] = std::move(pattern);
      decoded[number] = true;
    }
    module.Positions.Value[count] = number;
  }
  module.Positions.Length = count;
  // The player needs the loop inside the list.
  module.Positions.Loop = std::min<int>(r.Byte(kLoopField), std::max(count - 1, 0));
  // Fails only when the very first position has its pattern record outside the file; a list that
  // is simply empty still succeeds.
  return !(failed && count == 0);
}

bool ImportPT2(const uint8_t* image, size_t size, TModule& module) {
  return ImportPT2(image, size, module, DefaultSettings());
}

}  // namespace nebrix
