#include "formats/pt3_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace nebrix {
namespace {

constexpr size_t kTitleOffset = 30;
constexpr size_t kAuthorOffset = 66;
constexpr size_t kTextLength = 32;
constexpr size_t kSplitOffset = 98;
constexpr size_t kNoteTableOffset = 99;
constexpr size_t kSpeedOffset = 100;
constexpr size_t kLoopOffset = 102;
constexpr size_t kPatternTableOffset = 103;
constexpr size_t kSamplesOffset = 105;
constexpr size_t kOrnamentsOffset = 169;
constexpr size_t kPositionsOffset = 201;
constexpr size_t kVersionOffset = 13;
constexpr uint8_t kEndOfPositions = 255;
constexpr int kFileOrnaments = 15;  // the file has pointers for ornaments 0..15

constexpr char kProTrackerHeader[] = "ProTracker 3.";
constexpr char kNebrixHeader[] = "Nebrix Tracker II";

// Thrown by a read outside the image; ends the load with a failure.
struct OutsideImage {};

// Every read of the image goes through here, so that no offset in a file can reach past it.
class ImageReader {
 public:
  ImageReader(const uint8_t* data, size_t size)
      : data_(data), size_(data ? std::min(size, kPT3MaxImageSize) : 0) {}

  size_t Size() const { return size_; }

  uint8_t Byte(size_t offset) const {
    if (offset >= size_) throw OutsideImage{};
    return data_[offset];
  }
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
  }
  // The envelope periods of the event streams are stored high byte first.
  uint16_t WordHighFirst(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) << 8 | Byte(offset + 1));
  }
  bool StartsWith(const char* text) const {
    const size_t n = std::strlen(text);
    return n <= size_ && std::memcmp(data_, text, n) == 0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// The 32 text bytes at offset with trailing spaces and control characters removed.
std::string ReadText(const ImageReader& img, size_t offset) {
  std::string s;
  for (size_t i = 0; i < kTextLength; ++i) s.push_back(static_cast<char>(img.Byte(offset + i)));
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  return s;
}

int DetectFeaturesLevel(const ImageReader& img) {
  if (img.StartsWith(kProTrackerHeader)) {
    const uint8_t digit = img.Byte(kVersionOffset);
    if (digit >= '0' && digit <= '5') return 0;
    if (digit >= '7' && digit <= '9') return 2;
    return 1;
  }
  if (img.StartsWith(kNebrixHeader)) return 1;
  return 0;
}

void ReadOrnaments(const ImageReader& img, TModule& module) {
  for (int o = 1; o <= kFileOrnaments; ++o) {
    const size_t offset = img.Word(kOrnamentsOffset + 2 * o);
    if (offset == 0) continue;
    auto orn = std::make_unique<TOrnament>();
    orn->Loop = img.Byte(offset);
    orn->Length = img.Byte(offset + 1);
    for (int k = 0; k < orn->Length; ++k)
      orn->Items[k] = static_cast<int8_t>(img.Byte(offset + 2 + k));
    module.Ornaments[o] = std::move(orn);
  }
}

TSampleTick DecodeTick(uint8_t b0, uint8_t b1, uint16_t w) {
  TSampleTick t;
  t.EnvelopeOn = (b0 & 0x01) == 0;
  int shift = (b0 >> 1) & 0x1F;
  if (shift & 0x10) shift -= 32;
  t.EnvNoiseShift = static_cast<int8_t>(shift);
  t.AmplitudeSlideUp = (b0 & 0x40) != 0;
  t.AmplitudeSlide = (b0 & 0x80) != 0;
  t.Amplitude = b1 & 0x0F;
  t.ToneOn = (b1 & 0x10) == 0;
  t.EnvNoiseAccumulate = (b1 & 0x20) != 0;
  t.ToneAccumulate = (b1 & 0x40) != 0;
  t.NoiseOn = (b1 & 0x80) == 0;
  t.ToneShift = static_cast<int16_t>(w);
  return t;
}

void ReadSamples(const ImageReader& img, TModule& module) {
  for (int s = 1; s <= kMaxSamples; ++s) {
    const size_t offset = img.Word(kSamplesOffset + 2 * s);
    if (offset == 0) continue;
    const uint8_t loop = img.Byte(offset);
    const uint8_t length = img.Byte(offset + 1);
    if (loop > kMaxSampleLength - 1 || length > kMaxSampleLength) continue;
    auto smp = std::make_unique<TSample>();
    smp->Loop = loop;
    smp->Length = length;
    smp->Enabled = true;
    for (int k = 0; k < length; ++k) {
      const size_t tick = offset + 2 + 4 * k;
      smp->Items[k] = DecodeTick(img.Byte(tick), img.Byte(tick + 1), img.Word(tick + 2));
    }
    module.Samples[s] = std::move(smp);
  }
}

// One channel's reading state within a pattern.
struct StreamChannel {
  size_t pos = 0;
  uint8_t skip = 1;     // lines one group stands for; 0 stands for 256
  uint8_t counter = 1;  // lines left before the next group is read
  uint8_t ornament = 0;
};

// Reads the group of one line of one channel into the line's cell.
void DecodeGroup(const ImageReader& img, StreamChannel& ch, TPatternLine& line, int c,
                 uint8_t& noise) {
  TChannelLine& cell = line.Channel[c];
  // Sample numbers written doubled; the model has no room for more than 31.
  auto sampleX2 = [&] { cell.Sample = (img.Byte(ch.pos++) >> 1) & 0x1F; };
  auto period = [&] {
    line.Envelope = img.WordHighFirst(ch.pos);
    ch.pos += 2;
  };
  uint8_t command = 0;
  // The group ends with a note, sound off or an empty-line byte; a group running past the image
  // ends the load through the reader.
  for (;;) {
    const uint8_t b = img.Byte(ch.pos++);
    if (b == 0x00 || (b >= 0x06 && b <= 0x07) || (b >= 0x0A && b <= 0x0F)) {
      // ignored
    } else if (b <= 0x09) {
      command = b;
    } else if (b == 0x10) {
      cell.Envelope = 15;
      cell.Ornament = ch.ornament;
      sampleX2();
    } else if (b <= 0x1F) {
      cell.Envelope = b - 0x10;
      cell.Ornament = ch.ornament;
      period();
      sampleX2();
    } else if (b <= 0x3F) {
      noise = b - 0x20;
    } else if (b <= 0x4F) {
      ch.ornament = b - 0x40;
      cell.Ornament = ch.ornament;
      if (b == 0x40 && cell.Envelope == 0) cell.Envelope = 15;
    } else if (b <= 0xAF) {
      cell.Note = static_cast<int8_t>(b - 0x50);
      break;
    } else if (b == 0xB0) {
      cell.Envelope = 15;
      cell.Ornament = ch.ornament;
    } else if (b == 0xB1) {
      ch.skip = img.Byte(ch.pos++);
    } else if (b <= 0xBF) {
      cell.Envelope = b - 0xB1;
      cell.Ornament = ch.ornament;
      period();
    } else if (b == 0xC0) {
      cell.Note = kSoundOff;
      break;
    } else if (b <= 0xCF) {
      cell.Volume = b - 0xC0;
    } else if (b == 0xD0) {
      break;
    } else if (b <= 0xEF) {
      cell.Sample = b - 0xD0;
    } else {
      cell.Envelope = 15;
      ch.ornament = b - 0xF0;
      cell.Ornament = ch.ornament;
      sampleX2();
    }
  }

  // The command delay is one hexadecimal digit in the editor.
  auto delay = [&] { return static_cast<uint8_t>(std::min<int>(img.Byte(ch.pos++), 15)); };
  auto signedWord = [&] {
    const int16_t v = static_cast<int16_t>(img.Word(ch.pos));
    ch.pos += 2;
    return static_cast<int>(v);
  };
  auto magnitude = [](int v) { return static_cast<uint8_t>((v < 0 ? -v : v) & 0xFF); };
  switch (command) {
    case 0x01:
    case 0x08: {
      cell.Delay = delay();
      const int step = signedWord();
      cell.Command = command == 0x01 ? (step >= 0 ? 1 : 2) : (step >= 0 ? 9 : 10);
      cell.Parameter = magnitude(step);
      break;
    }
    case 0x02: {
      cell.Command = 3;
      cell.Delay = delay();
      ch.pos += 2;  // the portamento distance of older players, recomputed when played
      cell.Parameter = magnitude(signedWord());
      break;
    }
    case 0x03:
    case 0x04:
      cell.Command = command == 0x03 ? 4 : 5;
      cell.Parameter = img.Byte(ch.pos++);
      break;
    case 0x05: {
      const int on = img.Byte(ch.pos++);
      const int off = img.Byte(ch.pos++);
      cell.Command = 6;
      cell.Parameter = static_cast<uint8_t>(on * 16 + off);
      break;
    }
    case 0x09:
      cell.Command = 11;
      cell.Parameter = img.Byte(ch.pos++);
      break;
    default:
      break;
  }
}

// Decodes the streams of file pattern `stream` into a new pattern.
std::unique_ptr<TPattern> DecodePattern(const ImageReader& img, size_t patternTable, int stream) {
  auto pat = std::make_unique<TPattern>();
  std::array<StreamChannel, 3> chans{};
  for (int c = 0; c < 3; ++c) chans[c].pos = img.Word(patternTable + 6 * stream + 2 * c);
  uint8_t noise = 0;
  pat->Length = kMaxPatternLength;
  for (int i = 0; i < kMaxPatternLength; ++i) {
    TPatternLine& line = pat->Items[i];
    for (int c = 0; c < 3; ++c) {
      StreamChannel& ch = chans[c];
      if (--ch.counter != 0) continue;
      if (c == 0 && img.Byte(ch.pos) == 0x00) {
        pat->Length = i;
        return pat;
      }
      DecodeGroup(img, ch, line, c, noise);
      ch.counter = ch.skip;
    }
    line.Noise = noise;
  }
  return pat;
}

// The channel of a line, searched C, B, A, whose command satisfies pred; null if none.
template <typename Pred>
TChannelLine* FindFromC(TPatternLine& line, Pred pred) {
  for (int c = 2; c >= 0; --c)
    if (pred(line.Channel[c].Command)) return &line.Channel[c];
  return nullptr;
}

// Both chips of a pair play every tempo change: a tempo command of either module's line is copied
// into the other module's line.
void ShareTempo(TPattern& first, TPattern& second) {
  auto isTempo = [](uint8_t cmd) { return cmd == 11; };
  auto copy = [](TChannelLine& to, const TChannelLine& from) {
    to.Command = from.Command;
    to.Delay = from.Delay;
    to.Parameter = from.Parameter;
  };
  for (int i = 0; i < kMaxPatternLength; ++i) {
    TPatternLine& a = first.Items[i];
    TPatternLine& b = second.Items[i];
    if (const TChannelLine* src = FindFromC(b, isTempo)) {
      if (TChannelLine* to = FindFromC(a, [](uint8_t cmd) { return cmd == 0 || cmd == 11; }))
        copy(*to, *src);
    } else if (const TChannelLine* src2 = FindFromC(a, isTempo)) {
      if (TChannelLine* to = FindFromC(b, [](uint8_t cmd) { return cmd == 0; })) copy(*to, *src2);
    }
  }
}

// The ProTracker 3.6 guess: positions in the upper half of the pattern numbers whose mirrored
// patterns have plausible stream offsets.
bool LooksLikeTurboSound36(const ImageReader& img, const std::vector<int>& positions) {
  if (positions.empty()) return false;
  const size_t patternTable = img.Word(kPatternTableOffset);
  const size_t limit = img.Size() >= 4 ? img.Size() - 4 : 0;
  for (int d : positions) {
    if (d < 24 || d > 47) return false;
    const size_t entry = patternTable + 6 * static_cast<size_t>(47 - d);
    if (entry + 6 > img.Size()) return false;
    for (int c = 0; c < 3; ++c) {
      const size_t offset = img.Word(entry + 2 * c);
      if (offset < 100 || offset >= limit) return false;
    }
  }
  return true;
}

bool Load(const ImageReader& img, TModule& module, std::unique_ptr<TModule>& second,
          const TSettings& settings, const TAskYesNo& askYesNo) {
  if (img.Size() < kPT3HeaderSize) return false;

  if (settings.DetectFeaturesLevel) module.FeaturesLevel = DetectFeaturesLevel(img);
  if (settings.DetectModuleHeader) module.NebrixModuleHeader = !img.StartsWith(kProTrackerHeader);

  module.Title = ReadText(img, kTitleOffset);
  module.Author = ReadText(img, kAuthorOffset);
  module.NoteTable = img.Byte(kNoteTableOffset);
  module.Speed = img.Byte(kSpeedOffset);
  module.Positions.Loop = img.Byte(kLoopOffset);

  ReadOrnaments(img, module);
  ReadSamples(img, module);
  for (int p = 0; p < kMaxPatterns; ++p) module.Patterns[p].reset();

  // The positions list, up to its end mark or 256 entries, as file pattern numbers.
  std::vector<int> positions;
  while (positions.size() < kMaxPositions) {
    const uint8_t b = img.Byte(kPositionsOffset + positions.size());
    if (b == kEndOfPositions) break;
    positions.push_back(b / 3);
  }

  const uint8_t version = img.Byte(kVersionOffset);
  const uint8_t split = img.Byte(kSplitOffset);
  bool pair = false;
  int n = 0;
  if (split != ' ' && version >= '7' && version <= '9') {
    pair = true;
    n = split;
  } else if (version == '6' && LooksLikeTurboSound36(img, positions) && askYesNo &&
             askYesNo(kPT3TurboSoundQuestion)) {
    pair = true;
    n = 48;
  }
  if (pair) second = CloneModule(module);

  const size_t patternTable = img.Word(kPatternTableOffset);
  std::array<bool, kMaxPatterns> decoded{};
  for (size_t k = 0; k < positions.size(); ++k) {
    const int d = positions[k];
    if (!pair) {
      module.Positions.Value[k] = d;
      if (!decoded[d]) {
        module.Patterns[d] = DecodePattern(img, patternTable, d);
        decoded[d] = true;
      }
      continue;
    }
    // A pair numbers the second chip's patterns down from the split; a number that falls outside
    // the patterns stays in the positions list for the module check to report.
    const int e = n - 1 - d;
    module.Positions.Value[k] = e;
    second->Positions.Value[k] = e;
    if (e < 0 || e >= kMaxPatterns || decoded[e]) continue;
    second->Patterns[e] = DecodePattern(img, patternTable, e);
    module.Patterns[e] = DecodePattern(img, patternTable, d);
    ShareTempo(*module.Patterns[e], *second->Patterns[e]);
    decoded[e] = true;
  }
  module.Positions.Length = static_cast<int32_t>(positions.size());
  if (pair) second->Positions.Length = module.Positions.Length;
  return true;
}

}  // namespace

bool LoadPT3(const uint8_t* image, size_t size, TModule& module, std::unique_ptr<TModule>& second,
             const TSettings& settings, const TAskYesNo& askYesNo) {
  second.reset();
  try {
    if (Load(ImageReader(image, size), module, second, settings, askYesNo)) return true;
  } catch (const OutsideImage&) {
  }
  second.reset();
  return false;
}

}  // namespace nebrix
