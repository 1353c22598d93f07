#include "formats/ftc_import.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_reader.h"
#include "formats/use_order_numbering.h"

namespace nebrix {

namespace {

constexpr size_t kTitleAt = 8;
constexpr size_t kTitleLength = 42;
constexpr size_t kNoteTableAt = 50;
constexpr size_t kSpeedAt = 69;
constexpr size_t kLoopAt = 70;
constexpr size_t kPatternTableAt = 75;
constexpr size_t kSampleTableAt = 82;
constexpr size_t kOrnamentTableAt = 146;
constexpr size_t kPositionsAt = 212;
constexpr size_t kPatternRecordSize = 6;
constexpr size_t kTickSize = 5;
constexpr int kUsableOrnaments = 16;
constexpr int kOrnamentReach = 95;  // unrolled offsets stay within -95..95
constexpr int kMaxLengthByte = 63;  // loop tick and length - 1 of a sample
constexpr uint8_t kEndOfPositions = 255;
constexpr uint8_t kEndOfPattern = 0xFF;

using FileBytes = TImageBytes;

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t first = 0;
  while (first < s.size() && s[first] == ' ') ++first;
  return s.substr(first);
}

using Renumbering = TUseOrderNumbering;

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
    if (!bytes_.Has(0, kPositionsAt)) return false;
    ReadTitle();
    const uint8_t table = bytes_.Byte(kNoteTableAt);
    m_.NoteTable = table == 59 || table > 3 ? 1 : table;
    m_.Speed = bytes_.Byte(kSpeedAt);
    patternTable_ = bytes_.Word(kPatternTableAt);
    ReadPositions();
    ConvertOrnaments();
    ConvertSamples();
    return true;
  }

 private:
  struct Key {
    int pattern, transposition;
    bool operator==(const Key&) const = default;
  };

  void ReadTitle() {
    std::string s;
    for (size_t i = 0; i < kTitleLength; ++i) s += static_cast<char>(bytes_.Byte(kTitleAt + i));
    s = Trimmed(std::move(s));
    // The text runs on from the title into the author; the spaces at the seam belong to
    // neither.
    if (s.size() > static_cast<size_t>(kMaxTitleLength)) {
      m_.Author = Trimmed(s.substr(kMaxTitleLength));
      s.resize(kMaxTitleLength);
    }
    m_.Title = Trimmed(std::move(s));
  }

  void ReadPositions() {
    TPositionList& pos = m_.Positions;
    int n = 0;
    for (; n < kMaxPositions; ++n) {
      const size_t e = kPositionsAt + 2 * static_cast<size_t>(n);
      if (!bytes_.Has(e) || bytes_.Byte(e) == kEndOfPositions || !bytes_.Has(e, 2)) break;
      const Key key{bytes_.Byte(e), static_cast<int8_t>(bytes_.Byte(e + 1))};
      int pattern = -1;
      for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) pattern = static_cast<int>(i);
      if (pattern < 0) {
        const size_t record = patternTable_ + kPatternRecordSize * key.pattern;
        if (static_cast<int>(keys_.size()) == kMaxPatterns ||
            !bytes_.Has(record, kPatternRecordSize))
          break;
        pattern = static_cast<int>(keys_.size());
        keys_.push_back(key);
        m_.Patterns[pattern] = DecodePattern(record, key.transposition);
      }
      pos.Value[n] = pattern;
    }
    pos.Length = n;
    pos.Loop = n == 0 ? 0 : std::min<int>(bytes_.Byte(kLoopAt), n - 1);
  }

  std::unique_ptr<TPattern> DecodePattern(size_t record, int transposition) {
    auto pattern = std::make_unique<TPattern>();
    std::array<Channel, 3> ch;
    for (int c = 0; c < 3; ++c) ch[c].at = bytes_.Word(record + 2 * c);
    int noiseBase = 0;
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
        ends = !DecodeGroup(c, ch[c], row, transposition, noiseBase);
        ch[c].counter = ch[c].skip;
      }
      if (ends) {
        row = EmptyLine();
        break;
      }
      row.Noise = static_cast<uint8_t>(noiseBase & 0x1F);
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
  bool DecodeGroup(int c, Channel& ch, TPatternLine& row, int transposition, int& noiseBase) {
    TChannelLine& cell = row.Channel[c];
    bool portamento = false;
    uint8_t speed = 0;
    uint8_t b = 0, p = 0, hi = 0;
    for (;;) {
      if (!Next(ch, b)) return false;
      if (b <= 0x1F) {
        cell.Sample = samples_.Map(b);
      } else if (b <= 0x2F) {
        cell.Volume = static_cast<uint8_t>(std::max(b - 0x20, 1));
      } else if (b == 0x30) {
        cell.Note = kSoundOff;
        break;
      } else if (b <= 0x3E) {
        if (!Next(ch, p) || !Next(ch, hi)) return false;
        cell.Envelope = static_cast<uint8_t>(b - 0x30);
        row.Envelope = static_cast<uint16_t>(p | hi << 8);
        cell.Ornament = ornament_[c];
      } else if (b == 0x3F) {
        cell.Envelope = 15;
        cell.Ornament = ornament_[c];
      } else if (b <= 0x5F) {
        ch.skip = b - 0x40;
        portamento = false;
        break;
      } else if (b <= 0xCB) {
        cell.Note = static_cast<int8_t>(std::clamp(b - 0x60 + transposition, 0, kMaxNote));
        break;
      } else if (b <= 0xEC) {
        ornament_[c] = ornaments_.Map(b - 0xCC);
        cell.Ornament = ornament_[c];
        if (cell.Envelope == 0) cell.Envelope = 15;
      } else if (b == 0xED) {
        if (!Next(ch, p) || !Next(ch, hi)) return false;
        const int w = static_cast<int16_t>(p | hi << 8);
        cell.Command = w < 0 ? 2 : 1;
        cell.Delay = 1;
        cell.Parameter = static_cast<uint8_t>((w < 0 ? -w : w) & 0xFF);
      } else if (b == 0xEE) {
        if (!Next(ch, speed)) return false;
        portamento = true;
      } else if (b == 0xEF) {
        if (!Next(ch, p)) return false;
        noiseBase = p;
      } else {
        if (!Next(ch, p)) return false;
        cell.Command = 11;
        cell.Delay = 0;
        cell.Parameter = p;
      }
    }
    const bool noteOrOff = cell.Note != kNoNote;
    if (portamento && noteOrOff) {
      cell.Command = 3;
      cell.Delay = 1;
      cell.Parameter = speed;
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

  void ConvertSamples() {
    for (int n = 1; n <= samples_.Count(); ++n) {
      const size_t at = bytes_.Word(kSampleTableAt + 2 * samples_.FileNumber(n));
      if (!bytes_.Has(at + 1, 2)) continue;
      const int loop = bytes_.Byte(at + 1);
      const int lengthLess1 = bytes_.Byte(at + 2);
      if (loop > kMaxLengthByte || lengthLess1 > kMaxLengthByte) continue;
      const int length = lengthLess1 + 1;
      if (!bytes_.Has(at + 3, kTickSize * length)) continue;
      auto s = std::make_unique<TSample>();
      for (int i = 0; i < length; ++i) {
        const size_t e = at + 3 + kTickSize * i;
        const uint8_t d0 = bytes_.Byte(e), d2 = bytes_.Byte(e + 2), d3 = bytes_.Byte(e + 3);
        TSampleTick& t = s->Items[i];
        const int tone = (d2 & 0x0F) << 8 | bytes_.Byte(e + 1);
        t.ToneShift = static_cast<int16_t>(tone >= 0x800 ? tone - 0x1000 : tone);
        t.ToneOn = !(d2 & 0x40);
        t.ToneAccumulate = d2 & 0x80;
        t.Amplitude = d3 & 0x0F;
        t.AmplitudeSlide = d3 & 0x20;
        t.AmplitudeSlideUp = t.AmplitudeSlide && !(d3 & 0x10);
        t.EnvelopeOn = d3 & 0x40;
        t.NoiseOn = !(d0 & 0x40);
        if (t.NoiseOn) {
          t.EnvNoiseShift = static_cast<int8_t>(((d0 & 0x1F) ^ 0x10) - 0x10);
          t.EnvNoiseAccumulate = d0 & 0x80;
        } else if (t.EnvelopeOn) {
          // The envelope shift is held to the sample's -16..15.
          t.EnvNoiseShift =
              static_cast<int8_t>(std::clamp(-static_cast<int8_t>(bytes_.Byte(e + 4)), -16, 15));
          t.EnvNoiseAccumulate = d3 & 0x80;
        }
      }
      s->Length = static_cast<uint8_t>(length);
      s->Loop = static_cast<uint8_t>(std::min(loop, length - 1));
      m_.Samples[n] = std::move(s);
    }
  }

  // One offset per entry from the first; after the end entry the list continues at the loop
  // start entry until the offset there repeats (the rest would repeat too), an offset leaves
  // -95..95, or the ornament is full.
  std::unique_ptr<TOrnament> UnrollOrnament(int fileOrnament) const {
    auto o = std::make_unique<TOrnament>();
    std::vector<int8_t> offsets;
    int loop = 0;
    const size_t at = bytes_.Word(kOrnamentTableAt + 2 * fileOrnament);
    if (bytes_.Has(at + 1, 2)) {
      const int last = bytes_.Byte(at + 2);
      // A loop start past the end entry could never be reached again; it is taken as the end.
      loop = std::min<int>(bytes_.Byte(at + 1), last);
      int previous = 0, loopValue = 0;
      bool loopSeen = false;
      for (int i = 0; static_cast<int>(offsets.size()) < kMaxOrnamentLength;) {
        const size_t e = at + 3 + 2 * static_cast<size_t>(i);
        if (!bytes_.Has(e, 2)) break;
        const int v = static_cast<int8_t>(bytes_.Byte(e + 1));
        const int offset = (bytes_.Byte(e) & 0x40) ? previous + v : v;
        if (offset < -kOrnamentReach || offset > kOrnamentReach) break;
        if (i == loop) {
          if (loopSeen && offset == loopValue) break;
          if (!loopSeen) loopValue = offset;
          loopSeen = true;
        }
        offsets.push_back(static_cast<int8_t>(offset));
        previous = offset;
        i = i == last ? loop : i + 1;
      }
    }
    // An ornament with nothing readable is a single 0, which the renumbering then removes.
    if (offsets.empty()) offsets.push_back(0);
    o->Length = static_cast<int32_t>(offsets.size());
    o->Loop = std::min(loop, o->Length - 1);
    std::copy(offsets.begin(), offsets.end(), o->Items.begin());
    return o;
  }

  void ConvertOrnaments() {
    const int used = ornaments_.Count();
    std::vector<std::unique_ptr<TOrnament>> unrolled(used + 1);
    int removed = 0;
    for (int n = 1; n <= used; ++n) {
      unrolled[n] = UnrollOrnament(ornaments_.FileNumber(n));
      if (removed == 0 && unrolled[n]->Length == 1 && unrolled[n]->Items[0] == 0) removed = n;
    }
    // The first ornament that is only a 0 is not created and the numbers above it move down;
    // without one, the sixteenth ornament is dropped.
    std::array<uint8_t, kUsableOrnaments + 1> renumbered{};
    for (int n = 1; n <= used; ++n) {
      if (removed != 0)
        renumbered[n] = static_cast<uint8_t>(n < removed ? n : n == removed ? 0 : n - 1);
      else
        renumbered[n] = static_cast<uint8_t>(n < kUsableOrnaments ? n : 0);
      if (renumbered[n] != 0) m_.Ornaments[renumbered[n]] = std::move(unrolled[n]);
    }
    for (size_t p = 0; p < keys_.size(); ++p)
      for (TPatternLine& row : m_.Patterns[static_cast<int>(p)]->Items)
        for (TChannelLine& cell : row.Channel)
          if (cell.Ornament <= kUsableOrnaments) cell.Ornament = renumbered[cell.Ornament];
  }

  FileBytes bytes_;
  TModule& m_;
  size_t patternTable_ = 0;
  // Current ornament per channel, module numbering before the final renumbering; it carries
  // over from pattern to pattern like the player's.
  std::array<uint8_t, 3> ornament_{};
  Renumbering samples_{kMaxSamples};
  Renumbering ornaments_{kUsableOrnaments};
  std::vector<Key> keys_;
};

}  // namespace

bool ImportFTC(const uint8_t* image, size_t size, TModule& module) {
  return Converter(image, size, module).Run();
}

}  // namespace nebrix
