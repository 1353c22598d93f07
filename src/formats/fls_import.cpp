#include "formats/fls_import.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kPatternRecordSize = 6;
constexpr size_t kSampleEntrySize = 4;
constexpr size_t kTicks = 32;  // ticks of a sample, offsets of an ornament
constexpr size_t kTickSize = 3;
constexpr int kFileSamples = 16;    // 1..16
constexpr int kFileOrnaments = 15;  // 1..15; 0 is none
constexpr uint8_t kEndOfPattern = 0xFF;

using FileBytes = TImageBytes;

// Length and loop of a 32-entry list played with a loop section: without a loop start the list
// plays once (samples get a silent entry 32 to rest on, ornaments simply wrap to 0); with one,
// the player plays all 32 entries and then repeats the loop section, so a section that ends
// before entry 32 is copied after it.
template <typename Item, size_t N>
void LayOutLoop(std::array<Item, N>& items, int loopStart, int loopLength, bool restOnSilence,
                int& length, int& loop) {
  if (loopStart == 0) {
    if (restOnSilence) {
      items[kTicks] = Item{};
      length = kTicks + 1;
      loop = kTicks;
    } else {
      length = kTicks;
      loop = 0;
    }
    return;
  }
  length = std::clamp(loopLength + loopStart - 1, 1, static_cast<int>(kTicks));
  loop = std::min({loopStart - 1, static_cast<int>(kTicks) - 1, length - 1});
  if (length < static_cast<int>(kTicks)) {
    for (int k = 0; k < length - loop; ++k) items[kTicks + k] = items[loop + k];
    length = length + static_cast<int>(kTicks) - loop;
    loop = kTicks;
  }
}

struct Channel {
  size_t at = 0;
  int skip = 0;  // empty lines after each group
  int counter = 0;
  uint8_t pendingSample = 0;  // sample met in a group without a note, for the next note
};

class Converter {
 public:
  Converter(const uint8_t* image, size_t size, TModule& module) : bytes_(image, size), m_(module) {}

  bool Run() {
    if (!bytes_.Has(0, kHeaderSize)) return false;
    const size_t positions = bytes_.Word(0);
    ornamentTable_ = bytes_.Word(2);
    sampleTable_ = bytes_.Word(4);
    if (!bytes_.Has(positions)) return false;
    m_.Title.clear();
    m_.Author.clear();
    m_.NoteTable = 1;
    m_.Speed = bytes_.Byte(positions);
    ReadPositions(positions + 1);
    ConvertSamples();
    ConvertOrnaments();
    return true;
  }

 private:
  void ReadPositions(size_t at) {
    std::array<int, 256> modulePattern;
    modulePattern.fill(-1);
    int patterns = 0;
    int n = 0;
    for (; n < kMaxPositions; ++n) {
      if (!bytes_.Has(at + n)) break;
      const uint8_t number = bytes_.Byte(at + n);
      if (number == 0) break;
      int& p = modulePattern[number];
      if (p < 0) {
        const size_t record = kPatternRecordSize * number;
        if (patterns == kMaxPatterns || !bytes_.Has(record, kPatternRecordSize)) break;
        p = patterns++;
        m_.Patterns[p] = DecodePattern(record);
      }
      m_.Positions.Value[n] = p;
    }
    m_.Positions.Length = n;
    m_.Positions.Loop = 0;
  }

  std::unique_ptr<TPattern> DecodePattern(size_t record) {
    auto pattern = std::make_unique<TPattern>();
    std::array<Channel, 3> ch;
    for (int c = 0; c < 3; ++c) ch[c].at = bytes_.Word(record + 2 * c);
    int l = 0;
    for (; l < kMaxPatternLength; ++l) {
      TPatternLine& row = pattern->Items[l];
      bool ends = false;
      for (int c = 0; c < 3 && !ends; ++c) {
        if (--ch[c].counter >= 0) continue;
        if (c == 0 && bytes_.Has(ch[c].at) && bytes_.Byte(ch[c].at) == kEndOfPattern) {
          ends = true;
          break;
        }
        ends = !DecodeGroup(c, ch[c], row);
        ch[c].counter = ch[c].skip;
      }
      if (ends) {
        row = EmptyLine();
        break;
      }
      // An ornament follows the loop of the first sample it sounds with.
      for (int c = 0; c < 3; ++c)
        if (ornament_[c] != 0 && sample_[c] != 0 && firstSample_[ornament_[c]] == 0)
          firstSample_[ornament_[c]] = sample_[c];
    }
    pattern->Length = l;
    return pattern;
  }

  bool Next(Channel& ch, uint8_t& b) {
    if (!bytes_.Has(ch.at)) return false;
    b = bytes_.Byte(ch.at++);
    return true;
  }

  // Decodes one group into the line; false when the stream runs past the end of the file.
  bool DecodeGroup(int c, Channel& ch, TPatternLine& row) {
    TChannelLine& cell = row.Channel[c];
    bool noteOrOff = false;
    uint8_t b = 0, p = 0;
    for (;;) {
      if (!Next(ch, b)) return false;
      if (b <= 0x5F) {
        cell.Note = static_cast<int8_t>(b);
        noteOrOff = true;
        break;
      }
      if (b <= 0x6F) {
        sample_[c] = static_cast<uint8_t>(b - 0x5F);
        sampleUsed_[sample_[c]] = true;
        cell.Sample = sample_[c];
      } else if (b <= 0x7F) {
        ornament_[c] = static_cast<uint8_t>(b - 0x70);
        ornamentUsed_[ornament_[c]] = true;
        cell.Ornament = ornament_[c];
        cell.Envelope = 15;
      } else if (b == 0x80) {
        cell.Note = kSoundOff;
        noteOrOff = true;
        break;
      } else if (b == 0x81) {
        break;
      } else if (b <= 0x8E) {
        if (!Next(ch, p)) return false;
        cell.Envelope = static_cast<uint8_t>(b - 0x80);
        row.Envelope = p;
        cell.Ornament = 0;
        ornament_[c] = 0;
      } else {
        ch.skip = static_cast<uint8_t>(b - 0xA1);
      }
    }
    // The module takes a sample only together with a note: a sample chosen in a group without
    // one is carried to the next note so that the note plays it.
    if (noteOrOff) {
      if (cell.Sample == 0) cell.Sample = ch.pendingSample;
      ch.pendingSample = 0;
    } else if (cell.Sample != 0) {
      ch.pendingSample = cell.Sample;
    }
    return true;
  }

  // Loop start and loop length of sample n, false when its entry lies outside the file.
  bool SampleLoop(int n, int& loopStart, int& loopLength) const {
    const size_t e = sampleTable_ + kSampleEntrySize * (n - 1);
    if (!bytes_.Has(e, kSampleEntrySize)) return false;
    loopStart = bytes_.Byte(e);
    loopLength = bytes_.Byte(e + 1);
    return true;
  }

  void ConvertSamples() {
    for (int n = 1; n <= kFileSamples; ++n) {
      if (!sampleUsed_[n]) continue;
      int loopStart = 0, loopLength = 0;
      if (!SampleLoop(n, loopStart, loopLength)) continue;
      const size_t at = bytes_.Word(sampleTable_ + kSampleEntrySize * (n - 1) + 2);
      if (!bytes_.Has(at, kTicks * kTickSize)) continue;
      auto s = std::make_unique<TSample>();
      for (size_t i = 0; i < kTicks; ++i) {
        const uint8_t b0 = bytes_.Byte(at + 3 * i), b1 = bytes_.Byte(at + 3 * i + 1);
        TSampleTick& t = s->Items[i];
        t.Amplitude = b0 & 0x0F;
        const int shift = (b0 >> 4) << 8 | bytes_.Byte(at + 3 * i + 2);
        t.ToneShift = static_cast<int16_t>((b1 & 0x20) ? shift : -shift);
        t.ToneOn = !(b1 & 0x40);
        t.NoiseOn = !(b1 & 0x80);
        if (t.NoiseOn) t.EnvNoiseShift = static_cast<int8_t>(((b1 & 0x1F) ^ 0x10) - 0x10);
        t.EnvelopeOn = true;
      }
      int length = 0, loop = 0;
      LayOutLoop(s->Items, loopStart, loopLength, true, length, loop);
      s->Length = static_cast<uint8_t>(length);
      s->Loop = static_cast<uint8_t>(loop);
      m_.Samples[n] = std::move(s);
    }
  }

  void ConvertOrnaments() {
    for (int n = 1; n <= kFileOrnaments; ++n) {
      if (!ornamentUsed_[n]) continue;
      const size_t entry = ornamentTable_ + 2 * static_cast<size_t>(n - 1);
      if (!bytes_.Has(entry, 2)) continue;
      const size_t at = bytes_.Word(entry);
      if (!bytes_.Has(at, kTicks)) continue;
      auto o = std::make_unique<TOrnament>();
      for (size_t i = 0; i < kTicks; ++i) o->Items[i] = static_cast<int8_t>(bytes_.Byte(at + i));
      // Without a sample, or with one whose entry is outside the file, the ornament plays as a
      // sample without loop would.
      int loopStart = 0, loopLength = 0;
      if (firstSample_[n] != 0) SampleLoop(firstSample_[n], loopStart, loopLength);
      int length = 0, loop = 0;
      LayOutLoop(o->Items, loopStart, loopLength, false, length, loop);
      o->Length = length;
      o->Loop = loop;
      m_.Ornaments[n] = std::move(o);
    }
  }

  FileBytes bytes_;
  TModule& m_;
  size_t ornamentTable_ = 0;
  size_t sampleTable_ = 0;
  // Current sample and ornament of each channel; they carry over from pattern to pattern.
  std::array<uint8_t, 3> sample_{};
  std::array<uint8_t, 3> ornament_{};
  std::array<bool, kFileSamples + 1> sampleUsed_{};
  std::array<bool, kFileOrnaments + 1> ornamentUsed_{};
  std::array<uint8_t, kFileOrnaments + 1> firstSample_{};
};

// The base search. Values are the stored words minus the candidate base n, L the file size.
class BaseSearch {
 public:
  BaseSearch(const uint8_t* image, size_t size) : bytes_(image, size) {}

  // The first base from the top that fits, or -1.
  int Find() {
    const int size = static_cast<int>(bytes_.Size());
    if (size < 10) return -1;
    const int w2 = bytes_.Word(2), w4 = bytes_.Word(4), w6 = bytes_.Word(6), w8 = bytes_.Word(8);
    // The fixed ranges of the sample table, channel A and channel B addresses bound the
    // candidates to at most L of them before any of the image is walked.
    const int high = std::min({w2 - 16, w4 + 2 - 8, w8 - 22, w6 - 21});
    const int low = std::max({0, w4 + 2 - (size - 1), w8 - (size - 1), w6 - (size - 1)});
    for (int n = high; n >= low; --n)
      if (Fits(n, size)) return n;
    return -1;
  }

 private:
  static bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }

  bool Fits(int n, int size) {
    const int sampleTable = bytes_.Word(4) - n;
    if (!In(sampleTable + 2, 8, size - 1)) return false;
    const int ticks = bytes_.Word(sampleTable + 2) - n;
    if (!In(ticks, 8, size - 1)) return false;
    const int ornament = bytes_.Word(sampleTable - 2) - n;
    if (!In(ornament, 6, size - 1) || ornament != ticks - 32) return false;
    const int channelB = bytes_.Word(8) - n;
    if (!In(channelB, 22, size - 1)) return false;
    const int channelA = bytes_.Word(6) - n;
    if (!In(channelA, 21, size - 1) || bytes_.Byte(channelA - 1) != 0) return false;
    return WalkEnd(channelA) == channelB - 1;
  }

  // Where a walk through channel A's stream from `at` meets its 0xFF mark (-1: never inside the
  // file). The walk from a given byte does not depend on the base, so the ends are worked out
  // once for the whole file, from its end backwards.
  int WalkEnd(int at) {
    if (ends_.empty()) {
      const int size = static_cast<int>(bytes_.Size());
      ends_.assign(size, -1);
      for (int p = size - 1; p >= 0; --p) {
        const uint8_t b = bytes_.Byte(p);
        if (b == kEndOfPattern) {
          ends_[p] = p;
        } else {
          const int next = p + (b >= 0x82 && b <= 0x8E ? 2 : 1);
          ends_[p] = next < size ? ends_[next] : -1;
        }
      }
    }
    return ends_[at];
  }

  FileBytes bytes_;
  std::vector<int> ends_;
};

void SubtractFromWord(uint8_t* image, size_t at, int n) {
  const int w = (image[at] | image[at + 1] << 8) - n;
  image[at] = static_cast<uint8_t>(w & 0xFF);
  image[at + 1] = static_cast<uint8_t>((w >> 8) & 0xFF);
}

}  // namespace

bool PrepareFLSImage(uint8_t* image, size_t size) {
  const int n = BaseSearch(image, size).Find();
  if (n < 0) return false;
  const size_t fileSize = std::min(size, TImageBytes::kImageSize);
  const FileBytes bytes(image, size);
  const int positions = bytes.Word(0) - n;
  const int sampleTable = bytes.Word(4) - n;
  // Every word before the sample table: the header, the pattern records, the ornament table.
  for (int at = 0; at + 1 < sampleTable && at + 1 < static_cast<int>(fileSize); at += 2)
    SubtractFromWord(image, at, n);
  // The tick address of every sample entry before the positions table.
  for (int e = sampleTable;
       e + static_cast<int>(kSampleEntrySize) <= positions && e + 3 < static_cast<int>(fileSize);
       e += kSampleEntrySize)
    SubtractFromWord(image, e + 2, n);
  return true;
}

bool ImportFLS(const uint8_t* image, size_t size, TModule& module) {
  return Converter(image, size, module).Run();
}

}  // namespace nebrix
