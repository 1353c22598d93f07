#include "formats/sqt_import.h"

#include <algorithm>
#include <array>
#include <vector>

#include "formats/image_reader.h"

namespace nebrix {

namespace {

constexpr int kTicks = 32;  // ticks of a sample, offsets of an ornament
constexpr size_t kSampleRecord = 2 + 3 * kTicks;
constexpr size_t kOrnamentRecord = 2 + kTicks;
constexpr int kSqtSamples = 32;    // sample numbers 0..31; 0 is never created
constexpr int kSqtOrnaments = 32;  // ornament numbers 0..31
constexpr size_t kEntrySize = 7;
constexpr int kNone = -1;

using FileBytes = TImageBytes;

using Stream = TImageStream;

// One channel part of a position entry.
struct ChannelPart {
  int pattern;
  bool effects;
  int volume;  // an attenuation: 0 loudest
  int transposition;
};

ChannelPart DecodePart(uint8_t patternByte, uint8_t volumeByte) {
  const int t = volumeByte >> 4;
  return {patternByte & 0x7F, (patternByte & 0x80) != 0, volumeByte & 0x0F, t <= 8 ? t : 8 - t};
}

// A cell volume from an attenuation; 0 would mean "keep", so silence is the quietest volume.
uint8_t CellVolume(int attenuation) {
  const int v = 15 - attenuation;
  return static_cast<uint8_t>(v == 0 ? 1 : v);
}

int ClampNote(int n) {
  return std::clamp(n, 0, kMaxNote);
}

// The bytes of one channel group, read before anything is applied, so a group cut short by the
// end of the file changes nothing.
struct Group {
  uint8_t lead = 0;
  uint8_t instrument = 0;  // after a note
  uint8_t ornament = 0;    // after an instrument byte with bit 6 set
  int command = kNone;     // command type, followed by param
  uint8_t param = 0;
};

bool ReadGroup(Stream& s, Group& g) {
  g = Group{};
  g.lead = s.Next();
  const uint8_t b = g.lead;
  if (b <= 0x5F) {
    g.instrument = s.Next();
    if (g.instrument < 0x80) {
      g.command = g.instrument;
    } else if (g.instrument & 0x40) {
      g.ornament = s.Next();
      if (g.ornament & 0x0F) g.command = g.ornament & 0x0F;
    }
  } else if (b <= 0x6E) {
    g.command = b - 0x60;
  } else if (b >= 0x70 && b <= 0x7F) {
    g.command = b - 0x6F;
  }
  if (g.command != kNone) g.param = s.Next();
  return !s.broken;
}

struct ChannelState {
  Stream stream;
  ChannelPart part;
  int note = kNone;  // last note played
  int attenuation = 0;
  int sample = kNone;    // current sample
  int ornament = kNone;  // current SQ-Tracker ornament
  bool envelope = false;
  int repeat = 0;  // lines still to repeat lastGroup
  size_t lastGroup = 0;
  bool hasLastGroup = false;
};

// What carries through the whole conversion.
struct ConversionState {
  std::array<bool, kSqtSamples> sampleUsed{};
  std::array<int, kSqtOrnaments> ornamentNumber{};  // module ornament, 0 = not used yet
  std::array<int, kSqtOrnaments> ornamentSample{};  // first sample heard with it, kNone = none
  int nextOrnament = 1;

  ConversionState() { ornamentSample.fill(kNone); }
};

// Decodes the three channel streams of one position entry into a module pattern.
class PatternBuilder {
 public:
  PatternBuilder(const FileBytes& bytes, ConversionState& st, TPattern& pattern)
      : bytes_(bytes), st_(st), pattern_(pattern) {}

  // parts[c] drives module channel c; addresses[c] is its pattern's length byte.
  void Build(const std::array<ChannelPart, 3>& parts, const std::array<size_t, 3>& addresses,
             int speed) {
    for (int c = 0; c < 3; ++c) {
      ChannelState& ch = chans_[c];
      ch.stream = Stream{&bytes_, addresses[c] + 1};
      ch.part = parts[c];
      ch.attenuation = parts[c].volume;
      pattern_.Items[0].Channel[c].Volume = CellVolume(ch.attenuation);
    }
    speed_ = speed;
    // The length is that of the pattern driving channel C.
    const int length = bytes_.Byte(addresses[2]);
    pattern_.Length = length;
    for (int line = 0; line < length && pattern_.Length == length; ++line) {
      for (int c = 2; c >= 0; --c) {
        if (!StepChannel(c, line)) {
          // The file ends inside this line: the pattern stops before it.
          pattern_.Items[line] = EmptyLine();
          pattern_.Length = line;
          break;
        }
      }
    }

    // The position's speed starts the pattern unless line 0 sets its own.
    auto& first = pattern_.Items[0].Channel;
    if (std::none_of(first.begin(), first.end(),
                     [](const TChannelLine& cell) { return cell.Command == 11; })) {
      TChannelLine& cell = first[0].Command == 0   ? first[0]
                           : first[1].Command == 0 ? first[1]
                                                   : first[2];
      cell.Command = 11;
      cell.Delay = 0;
      cell.Parameter = static_cast<uint8_t>(speed);
    }
  }

 private:
  // One channel on one line. Returns false when its data runs past the end of the file.
  bool StepChannel(int c, int line) {
    ChannelState& ch = chans_[c];
    Group g;
    if (ch.repeat > 0) {
      --ch.repeat;
      if (ch.hasLastGroup) {
        Stream again{&bytes_, ch.lastGroup};
        if (!ReadGroup(again, g)) return false;
        Apply(c, line, g);
      }
    } else {
      if (ch.stream.AtEnd()) return false;
      const uint8_t b = ch.stream.Peek();
      if (b >= 0xA0 && b <= 0xBF) {
        ch.stream.Next();
        ch.repeat = b & 0x0F;
        // With bit 4 set this line already repeats the last group.
        if ((b & 0x10) && ch.hasLastGroup) {
          Stream again{&bytes_, ch.lastGroup};
          if (!ReadGroup(again, g)) return false;
          Apply(c, line, g);
        }
      } else {
        const size_t start = ch.stream.pos;
        if (!ReadGroup(ch.stream, g)) return false;
        ch.lastGroup = start;
        ch.hasLastGroup = true;
        Apply(c, line, g);
      }
    }
    // An ornament follows the loop of the first sample it sounds with.
    if (ch.ornament != kNone && ch.sample > 0 && st_.ornamentSample[ch.ornament] == kNone)
      st_.ornamentSample[ch.ornament] = ch.sample;
    return true;
  }

  void Apply(int c, int line, const Group& g) {
    ChannelState& ch = chans_[c];
    TChannelLine& cell = pattern_.Items[line].Channel[c];
    const uint8_t b = g.lead;
    if (b <= 0x5F) {
      ch.note = ClampNote(b + ch.part.transposition + 2);
      cell.Note = static_cast<int8_t>(ch.note);
      if (g.instrument >= 0x80) {
        const int sample = (g.instrument >> 1) & 0x1F;
        if (sample != 0) ChangeSample(c, cell, sample, false);
        if (g.instrument & 0x40)
          ChangeOrnament(c, cell, (g.ornament >> 4) + ((g.instrument & 0x01) ? 16 : 0));
      }
    } else if (b >= 0x6F && b <= 0x7F) {
      cell.Note = kSoundOff;
    } else if (b >= 0x80 && b <= 0x9F) {
      if (ch.note != kNone) {
        const int shift = b & 0x0F;
        ch.note = ClampNote(ch.note + ((b & 0x10) ? -shift : shift));
        cell.Note = static_cast<int8_t>(ch.note);
      }
    } else if (b >= 0xC0) {
      ChangeSample(c, cell, b & 0x1F, true);
    }
    if (g.command != kNone) Command(c, line, g.command, g.param);
  }

  void ChangeSample(int c, TChannelLine& cell, int sample, bool repeatNote) {
    ChannelState& ch = chans_[c];
    st_.sampleUsed[sample] = true;
    if (sample != ch.sample) cell.Sample = static_cast<uint8_t>(sample);
    ch.sample = sample;
    if (repeatNote && ch.note != kNone) cell.Note = static_cast<int8_t>(ch.note);
    // A new sample drops the envelope and the ornament until the next ornament change.
    if (ch.envelope || ch.ornament != kNone) {
      cell.Envelope = 15;
      cell.Ornament = 0;
      ch.envelope = false;
      ch.ornament = kNone;
    }
  }

  void ChangeOrnament(int c, TChannelLine& cell, int ornament) {
    ChannelState& ch = chans_[c];
    int& number = st_.ornamentNumber[ornament];
    // The module holds 31 ornaments; an ornament beyond them plays as none.
    if (number == 0 && st_.nextOrnament <= kMaxOrnaments) number = st_.nextOrnament++;
    cell.Ornament = static_cast<uint8_t>(number);
    if (!ch.envelope) cell.Envelope = 15;
    ch.ornament = ornament;
  }

  void SetVolume(int c, int line, int attenuation) {
    chans_[c].attenuation = attenuation & 0x0F;
    pattern_.Items[line].Channel[c].Volume = CellVolume(chans_[c].attenuation);
  }

  void SetTempo(TChannelLine& cell, int speed) {
    speed %= 32;
    if (speed == 0) speed = 32;
    speed_ = speed;
    cell.Command = 11;
    cell.Parameter = static_cast<uint8_t>(speed);
  }

  void Command(int c, int line, int type, uint8_t p) {
    ChannelState& ch = chans_[c];
    TPatternLine& items = pattern_.Items[line];
    TChannelLine& cell = items.Channel[c];
    if (type >= 1 && type <= 6 && !ch.part.effects) return;
    switch (type) {
      case 1:
        SetVolume(c, line, p);
        break;
      case 2:
        SetVolume(c, line, ch.attenuation + p);
        break;
      case 3:
        for (int k = 0; k < 3; ++k) SetVolume(k, line, p);
        break;
      case 4:
        for (int k = 0; k < 3; ++k) SetVolume(k, line, chans_[k].attenuation + p);
        break;
      case 5:
        SetTempo(cell, p);
        break;
      case 6:
        SetTempo(cell, speed_ + p);
        break;
      case 7:
        cell.Command = 2;
        cell.Delay = 1;
        cell.Parameter = p;
        break;
      case 8:
        cell.Command = 1;
        cell.Delay = 1;
        cell.Parameter = p;
        break;
      default:
        // Types 0 and 9..16 switch the envelope on; higher types (only an instrument byte can
        // give them) have no meaning and are skipped with their parameter.
        if (type > 16) break;
        {
          const int shape = (type + 15) % 16;
          cell.Envelope = static_cast<uint8_t>(shape == 15 ? 7 : shape);
        }
        items.Envelope = p;
        ch.envelope = true;
        if (ch.ornament != kNone)
          cell.Ornament = static_cast<uint8_t>(st_.ornamentNumber[ch.ornament]);
        break;
    }
  }

  const FileBytes& bytes_;
  ConversionState& st_;
  TPattern& pattern_;
  std::array<ChannelState, 3> chans_{};
  int speed_ = 0;
};

// Finds the length byte of pattern n through the pattern table; false when outside the file.
bool PatternAddress(const FileBytes& bytes, int n, size_t& address) {
  const size_t entry = static_cast<size_t>(bytes.Word(6)) + 2 * static_cast<size_t>(n);
  if (!bytes.Has(entry, 2)) return false;
  address = bytes.Word(entry);
  return bytes.Has(address, 1);
}

// Loops are rebuilt as the module plays them: the 32 ticks, then the loop section appended after
// them and played from tick 32 on. Without a loop one blank item after the 32 holds.
template <typename Item>
void RebuildLoop(int start, int loopLength, std::array<Item, 64>& items, int& length, int& loop) {
  // An empty loop plays nothing after the 32 items either, so it counts as no loop.
  if (start >= kTicks || loopLength == 0) {
    items[kTicks] = Item{};
    length = kTicks + 1;
    loop = kTicks;
    return;
  }
  const int end = std::min(start + loopLength, kTicks);
  if (end == kTicks) {
    loop = start;
    length = kTicks;
    return;
  }
  for (int k = 0; k < end - start; ++k) items[kTicks + k] = items[start + k];
  loop = kTicks;
  length = kTicks + end - start;
}

// The loop bytes of sample n, false when its record is outside the file.
bool SampleRecord(const FileBytes& bytes, int n, size_t& record) {
  const size_t entry = static_cast<size_t>(bytes.Word(2)) + 2 * static_cast<size_t>(n);
  if (!bytes.Has(entry, 2)) return false;
  record = bytes.Word(entry);
  return bytes.Has(record, kSampleRecord);
}

void ConvertSample(const FileBytes& bytes, int n, TModule& module) {
  size_t record;
  if (!SampleRecord(bytes, n, record)) return;
  auto sample = std::make_unique<TSample>();
  for (int i = 0; i < kTicks; ++i) {
    const size_t t = record + 2 + 3 * static_cast<size_t>(i);
    const uint8_t b0 = bytes.Byte(t), b1 = bytes.Byte(t + 1), b2 = bytes.Byte(t + 2);
    TSampleTick& tick = sample->Items[i];
    tick.Amplitude = b0 & 0x0F;
    tick.EnvelopeOn = tick.Amplitude == 0;
    tick.NoiseOn = (b1 & 0x20) != 0;
    if (tick.NoiseOn) {
      const int v = (b0 >> 4) * 2 + (b1 >> 7);
      tick.EnvNoiseShift = static_cast<int8_t>(v >= 16 ? v - 32 : v);
    }
    tick.ToneOn = (b1 & 0x40) != 0;
    const int shift = (b1 & 0x0F) * 256 + b2;
    tick.ToneShift = static_cast<int16_t>((b1 & 0x10) ? shift : -shift);
  }
  int length, loop;
  RebuildLoop(bytes.Byte(record), bytes.Byte(record + 1), sample->Items, length, loop);
  sample->Length = static_cast<uint8_t>(length);
  sample->Loop = static_cast<uint8_t>(loop);
  module.Samples[n] = std::move(sample);
}

void ConvertOrnament(const FileBytes& bytes, int sqtNumber, int number, int withSample,
                     TModule& module) {
  const size_t entry = static_cast<size_t>(bytes.Word(4)) + 2 * static_cast<size_t>(sqtNumber);
  if (!bytes.Has(entry, 2)) return;
  const size_t record = bytes.Word(entry);
  if (!bytes.Has(record, kOrnamentRecord)) return;

  std::array<int8_t, 64> items{};
  for (int i = 0; i < kTicks; ++i) items[i] = static_cast<int8_t>(bytes.Byte(record + 2 + i));
  int start = bytes.Byte(record), loopLength = bytes.Byte(record + 1);
  int length = kTicks, loop = kTicks - 1;
  bool rebuild = true;
  if (start >= kTicks) {
    // No loop of its own: the loop of the sample it first sounded with, else the last offset.
    size_t sampleRecord;
    if (withSample > 0 && SampleRecord(bytes, withSample, sampleRecord)) {
      start = bytes.Byte(sampleRecord);
      loopLength = bytes.Byte(sampleRecord + 1);
    } else {
      rebuild = false;
    }
  }
  if (rebuild) RebuildLoop(start, loopLength, items, length, loop);

  auto ornament = std::make_unique<TOrnament>();
  std::copy_n(items.begin(), length, ornament->Items.begin());
  ornament->Length = length;
  ornament->Loop = loop;
  module.Ornaments[number] = std::move(ornament);
}

}  // namespace

bool PrepareSQTImage(uint8_t* image, size_t size) {
  const FileBytes bytes(image, size);
  if (!bytes.Has(0, 12)) return false;
  const uint16_t base = bytes.Word(2);
  const size_t positions = static_cast<uint16_t>(bytes.Word(8) - base + 10);
  int highest = 0;
  // The list ends at an entry starting with 0; the file's end bounds the scan.
  for (size_t at = positions;; at += kEntrySize) {
    if (!bytes.Has(at, 1)) return false;
    if (bytes.Byte(at) == 0) break;
    if (!bytes.Has(at, 5)) return false;
    for (size_t k : {0, 2, 4}) highest = std::max(highest, bytes.Byte(at + k) & 0x7F);
  }
  const size_t last = static_cast<uint16_t>(bytes.Word(6) + 2 * highest - base + 10);
  if (last < 2 || !bytes.Has(last, 2)) return false;
  for (size_t at = 2; at <= last; at += 2) {
    const uint16_t w = static_cast<uint16_t>(bytes.Word(at) + 10 - base);
    image[at] = static_cast<uint8_t>(w & 0xFF);
    image[at + 1] = static_cast<uint8_t>(w >> 8);
  }
  return true;
}

bool ImportSQT(const uint8_t* image, size_t size, TModule& module) {
  const FileBytes bytes(image, size);
  if (!bytes.Has(0, 12)) return false;
  const size_t positions = bytes.Word(8);
  if (!bytes.Has(positions, 1)) return false;
  const size_t loopEntry = bytes.Word(10);

  module.Title.clear();
  module.Author.clear();
  module.NoteTable = 1;

  ConversionState st;
  std::vector<std::array<uint8_t, kEntrySize>> distinct;
  int length = 0, loop = 0;
  for (; length < kMaxPositions; ++length) {
    const size_t at = positions + kEntrySize * static_cast<size_t>(length);
    if (!bytes.Has(at, 1) || bytes.Byte(at) == 0) break;
    // An entry cut short by the end of the file ends the list.
    if (!bytes.Has(at, kEntrySize)) break;
    std::array<uint8_t, kEntrySize> raw;
    for (size_t k = 0; k < kEntrySize; ++k) raw[k] = bytes.Byte(at + k);
    const int speed = raw[6];
    if (length == 0) module.Speed = static_cast<uint8_t>(speed);

    auto found = std::find(distinct.begin(), distinct.end(), raw);
    int number = static_cast<int>(found - distinct.begin());
    if (found == distinct.end()) {
      // An 86th pattern, or a channel pattern not found inside the file, ends the positions list:
      // what came before is kept. The first part drives channel C, the third channel A.
      if (number == kMaxPatterns) break;
      std::array<ChannelPart, 3> parts;
      std::array<size_t, 3> addresses;
      bool present = true;
      for (int k = 0; k < 3; ++k) {
        parts[2 - k] = DecodePart(raw[2 * k], raw[2 * k + 1]);
        present = present && PatternAddress(bytes, parts[2 - k].pattern, addresses[2 - k]);
      }
      if (!present) break;
      auto pattern = std::make_unique<TPattern>();
      PatternBuilder(bytes, st, *pattern).Build(parts, addresses, speed);
      module.Patterns[number] = std::move(pattern);
      distinct.push_back(raw);
    }
    module.Positions.Value[length] = number;
    if (at == loopEntry) loop = length;
  }
  module.Positions.Length = length;
  // A loop word naming no entry of the list loops to the start.
  module.Positions.Loop = loop;

  for (int n = 1; n < kSqtSamples; ++n)
    if (st.sampleUsed[n]) ConvertSample(bytes, n, module);
  for (int o = 0; o < kSqtOrnaments; ++o)
    if (st.ornamentNumber[o] != 0)
      ConvertOrnament(bytes, o, st.ornamentNumber[o], st.ornamentSample[o], module);
  return true;
}

}  // namespace nebrix
