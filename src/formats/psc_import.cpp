#include "formats/psc_import.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/image_reader.h"
#include "formats/use_order_numbering.h"

namespace nebrix {

namespace {

constexpr size_t kVersionAt = 8;
constexpr size_t kTitleAt = 25;
constexpr size_t kAuthorAt = 49;
constexpr size_t kNameLength = 20;
constexpr size_t kPositionsAt = 71;
constexpr size_t kSpeedAt = 73;
constexpr size_t kOrnamentTableAt = 74;
constexpr size_t kSampleTableAt = 76;
constexpr size_t kHeaderSize = kSampleTableAt + 64;
constexpr size_t kPositionEntrySize = 8;
constexpr size_t kSampleEntrySize = 6;
constexpr int kFileSamples = 32;
constexpr int kUsableOrnaments = 16;
constexpr int kOrnamentReach = 85;  // unrolled offsets stay within -85..85
constexpr uint8_t kEndOfPositions = 255;

// Flag bits of sample and ornament entries.
constexpr uint8_t kFlagToneOff = 0x01;
constexpr uint8_t kFlagNoiseOff = 0x08;
constexpr uint8_t kFlagEnvelopeOff = 0x10;
constexpr uint8_t kFlagNotLoopStart = 0x80;
constexpr int kMoreEntries = 3;  // bits 5-6: further entries follow
constexpr int kStopsAfter = 2;   // bits 5-6 of a last entry: the sample falls silent after it

int Continuation(uint8_t flags) {
  return (flags >> 5) & 3;
}

using FileBytes = TImageBytes;

std::string ReadName(const FileBytes& bytes, size_t at) {
  std::string s;
  for (size_t i = 0; i < kNameLength; ++i) s += static_cast<char>(bytes.Byte(at + i));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A noise or envelope shift in the sample's 5-bit range. Noise periods wrap at 32, so wrapping
// the noise shift sounds the same; an envelope shift beyond the range is held at its end.
int8_t ShiftInRange(int v, bool noise) {
  if (noise) return static_cast<int8_t>(((v & 0x1F) ^ 0x10) - 0x10);
  return static_cast<int8_t>(std::clamp(v, -16, 15));
}

using Renumbering = TUseOrderNumbering;

// Decoding state of one channel. It starts afresh with every pattern, since one decoded pattern
// serves every position that plays it; only the envelope shape and period and the running speed
// carry over, in the order the patterns are decoded.
struct Channel {
  size_t at = 0;
  bool alive = true;
  int linesLeft = 0;     // lines still covered by the last group
  int fileSample = -1;   // current sample, file numbering (-1: none yet)
  uint8_t ornament = 0;  // current ornament, module numbering before the final renumbering
  int volume = 15;       // current volume
  int lastWritten = -1;  // last volume written into a cell of this pattern (-1: none)
  bool envelopeMode = false;
  int slide = 0;  // volume slide: interrupts per step, sign = direction
  int slideRemainder = 0;
  bool clearOrnament = false;  // set by 0x6F, taken by the next skip byte
  uint8_t pendingSample = 0;   // sample met in a group without a note, for the next note
  bool decoded = false;        // a group was decoded on the current line
};

class Converter {
 public:
  Converter(const uint8_t* image, size_t size, TModule& module) : bytes_(image, size), m_(module) {}

  bool Run() {
    if (!bytes_.Has(0, kHeaderSize)) return false;
    const uint8_t version = bytes_.Byte(kVersionAt);
    oldLayout_ = version >= '0' && version <= '3';
    m_.Title = ReadName(bytes_, kTitleAt);
    m_.Author = ReadName(bytes_, kAuthorAt);
    m_.NoteTable = 1;
    m_.Speed = bytes_.Byte(kSpeedAt);
    speed_ = m_.Speed;
    ornamentTable_ = bytes_.Word(kOrnamentTableAt);

    const size_t list = bytes_.Word(kPositionsAt);
    if (!bytes_.Has(list + 1)) return false;
    ReadPositions(list);
    ConvertOrnaments();
    ConvertSamples();
    return true;
  }

 private:
  struct Streams {
    uint16_t a, b, c;
    bool operator==(const Streams&) const = default;
  };

  void ReadPositions(size_t list) {
    TPositionList& pos = m_.Positions;
    int loop = 0;
    int n = 0;
    for (; n < kMaxPositions; ++n) {
      const size_t e = list + 1 + kPositionEntrySize * n;
      if (!bytes_.Has(e)) break;
      const uint8_t lines = bytes_.Byte(e);
      if (lines == kEndOfPositions) {
        // The word after the end mark is the loop entry's address.
        if (bytes_.Has(e + 1, 2))
          loop = (static_cast<int>(bytes_.Word(e + 1)) - static_cast<int>(list)) / 8;
        break;
      }
      // An entry cut by the end of the file, or one of no lines (a pattern needs at least one),
      // ends the positions.
      if (lines == 0 || !bytes_.Has(e + 1, 6)) break;
      const Streams s{bytes_.Word(e + 1), bytes_.Word(e + 3), bytes_.Word(e + 5)};
      int pattern = -1;
      for (size_t i = 0; i < patternStreams_.size(); ++i)
        if (patternStreams_[i] == s) pattern = static_cast<int>(i);
      if (pattern < 0) {
        if (static_cast<int>(patternStreams_.size()) == kMaxPatterns) break;
        pattern = static_cast<int>(patternStreams_.size());
        patternStreams_.push_back(s);
        m_.Patterns[pattern] = DecodePattern(s, lines);
      }
      pos.Value[n] = pattern;
    }
    pos.Length = n;
    pos.Loop = n == 0 ? 0 : std::clamp(loop, 0, n - 1);
  }

  std::unique_ptr<TPattern> DecodePattern(const Streams& s, int lines) {
    auto pattern = std::make_unique<TPattern>();
    pattern->Length = lines;
    std::array<Channel, 3> ch;
    ch[0].at = s.a;
    ch[1].at = s.b;
    ch[2].at = s.c;
    noiseStep_ = 0;
    int noise = 0;
    for (int l = 0; l < lines; ++l) {
      TPatternLine& row = pattern->Items[l];
      for (int c = 0; c < 3; ++c) ApplyVolumeSlide(ch[c], row.Channel[c]);
      for (int c = 0; c < 3; ++c) {
        ch[c].decoded = false;
        if (!ch[c].alive) continue;
        if (ch[c].linesLeft > 0) {
          --ch[c].linesLeft;
          continue;
        }
        DecodeGroup(c, ch[c], row.Channel[c]);
        ch[c].decoded = true;
      }
      // The envelope of envelope mode goes onto the cells after all three groups, so that a
      // shape set in channel B this line already counts for channel A.
      for (int c = 0; c < 3; ++c) {
        TChannelLine& cell = row.Channel[c];
        if (!ch[c].decoded || !ch[c].envelopeMode || envelopeShape_ == 0) continue;
        // Only a note, or a cell that would otherwise switch the envelope off (Envelope 15 from
        // an ornament change), takes the shape: writing it on other lines would restart the
        // envelope in the middle of a note.
        if (cell.Note >= 0 || cell.Envelope == 15) {
          cell.Envelope = envelopeShape_;
          row.Envelope = envelopePeriod_;
          cell.Ornament = ch[c].ornament;
        }
      }
      for (int c = 2; c >= 0; --c) {
        if (ch[c].decoded && row.Channel[c].Note >= 0 && SampleUsesNoise(ch[c].fileSample)) {
          noise = 0;
          break;
        }
      }
      noise = (noise + noiseStep_) % 32;
      row.Noise = static_cast<uint8_t>(noise);
    }
    return pattern;
  }

  void ApplyVolumeSlide(Channel& ch, TChannelLine& cell) {
    if (ch.slide == 0) return;
    const int step = std::abs(ch.slide);
    const int total = (speed_ == 0 ? 256 : speed_) + ch.slideRemainder;
    const int n = total / step;
    ch.slideRemainder = total % step;
    const int v = ch.slide > 0 ? std::min(ch.volume + n, 15) : std::max(ch.volume - n, 0);
    if (v == ch.volume) return;
    cell.Volume = static_cast<uint8_t>(v);
    ch.lastWritten = v;
    // Volume 0 in a cell keeps the volume, so 0 is written but not taken as current.
    if (v > 0) ch.volume = v;
  }

  bool Next(Channel& ch, uint8_t& b) {
    if (!bytes_.Has(ch.at)) {
      ch.alive = false;
      return false;
    }
    b = bytes_.Byte(ch.at++);
    return true;
  }

  void DecodeGroup(int c, Channel& ch, TChannelLine& cell) {
    bool noteOrOff = false;
    uint8_t b = 0, p = 0;
    while (Next(ch, b)) {
      if (b <= 0x56) {
        cell.Note = static_cast<int8_t>(b);
        noteOrOff = true;
        if (ch.volume != ch.lastWritten) {
          cell.Volume = static_cast<uint8_t>(ch.volume);
          ch.lastWritten = ch.volume;
        }
        break;
      }
      // A group that ends with a note lasts one line; a skip byte makes its group last
      // byte - 0xBF lines.
      if (b >= 0xC0) {
        ch.linesLeft = b - 0xC0;
        if (ch.clearOrnament) {
          ch.clearOrnament = false;
          ch.ornament = 0;
          cell.Ornament = 0;
          if (cell.Envelope == 0) cell.Envelope = 15;
        }
        break;
      }
      if (b == 0x57) {
        if (ch.lastWritten != 15) {
          cell.Volume = 15;
          ch.lastWritten = 15;
        }
        ch.volume = 15;
        ch.envelopeMode = true;
      } else if (b <= 0x66) {
        const int v = b - 0x57;
        if (v != ch.lastWritten) {
          cell.Volume = static_cast<uint8_t>(v);
          ch.lastWritten = v;
        }
        ch.volume = v;
        if (ch.envelopeMode) {
          cell.Envelope = 15;
          cell.Ornament = ch.ornament;
          ch.envelopeMode = false;
        }
      } else if (b >= 0x6B && b <= 0x6D) {
        if (!Next(ch, p)) break;
        cell.Command = static_cast<uint8_t>(b - 0x6A);
        cell.Delay = 1;
        cell.Parameter = p;
      } else if (b == 0x6E) {
        if (!Next(ch, p)) break;
        cell.Command = 11;
        cell.Delay = 0;
        cell.Parameter = p;
        speed_ = p;
      } else if (b == 0x6F) {
        ch.clearOrnament = true;
      } else if (b == 0x70) {
        if (!Next(ch, p)) break;
        // Seven bits, bit 6 the sign.
        ch.slide = (p & 0x40) ? (p & 0x7F) - 0x80 : (p & 0x7F);
        ch.slideRemainder = 0;
      } else if (b == 0x71) {
        if (!Next(ch, p)) break;
      } else if (b == 0x7A && c == 1) {
        uint8_t lo = 0, hi = 0;
        if (!Next(ch, p) || !Next(ch, lo) || !Next(ch, hi)) break;
        const int shape = p & 15;
        envelopeShape_ = static_cast<uint8_t>(shape == 0 ? 9 : shape == 15 ? 7 : shape);
        envelopePeriod_ = static_cast<uint16_t>(lo | hi << 8);
      } else if (b == 0x7B && c == 1) {
        if (!Next(ch, p)) break;
        noiseStep_ = p & 0x1F;
      } else if (b == 0x7C || b == 0x7D) {
        cell.Note = kSoundOff;
      } else if (b >= 0x80 && b <= 0x9F) {
        ch.fileSample = b - 0x80;
        cell.Sample = samples_.Map(ch.fileSample);
      } else if (b >= 0xA0 && b <= 0xBF) {
        ch.ornament = ornaments_.Map(b - 0xA0);
        cell.Ornament = ch.ornament;
        if (cell.Envelope == 0) cell.Envelope = 15;
      }
      // Any other byte is skipped.
    }
    if (cell.Note == kSoundOff) noteOrOff = true;
    // The module takes a sample only together with a note: a sample chosen in a group without
    // one is carried to the next note so that the note plays it.
    if (noteOrOff) {
      if (cell.Sample == 0) cell.Sample = ch.pendingSample;
      ch.pendingSample = 0;
    } else if (cell.Sample != 0) {
      ch.pendingSample = cell.Sample;
    }
  }

  size_t SampleAddress(int fileSample) const {
    const size_t w = bytes_.Word(kSampleTableAt + 2 * fileSample);
    return oldLayout_ ? w : w + kSampleTableAt;
  }

  // Whether any entry up to the sample's last turns noise on.
  bool SampleUsesNoise(int fileSample) {
    if (fileSample < 0) return false;
    int& known = noiseKnown_[fileSample];
    if (known < 0) {
      known = 0;
      const size_t at = SampleAddress(fileSample);
      for (int i = 0; i < kMaxSampleLength; ++i) {
        const size_t flagsAt = at + kSampleEntrySize * i + 4;
        if (!bytes_.Has(flagsAt)) break;
        const uint8_t flags = bytes_.Byte(flagsAt);
        if (!(flags & kFlagNoiseOff)) {
          known = 1;
          break;
        }
        if (Continuation(flags) != kMoreEntries) break;
      }
    }
    return known == 1;
  }

  // Entries of 6 bytes: tone shift word, noise/envelope offset, amplitude, flags, a spare byte.
  void ConvertSamples() {
    for (int n = 1; n <= samples_.Count(); ++n) {
      const size_t at = SampleAddress(samples_.FileNumber(n));
      auto s = std::make_unique<TSample>();
      int count = 0, loop = 0;
      bool stops = false;
      for (; count < kMaxSampleLength; ++count) {
        const size_t e = at + kSampleEntrySize * count;
        if (!bytes_.Has(e, kSampleEntrySize)) break;
        const uint8_t flags = bytes_.Byte(e + 4);
        TSampleTick& t = s->Items[count];
        t.ToneShift = static_cast<int16_t>(bytes_.Word(e));
        t.ToneAccumulate = true;
        t.Amplitude = bytes_.Byte(e + 3) & 15;
        t.ToneOn = !(flags & kFlagToneOff);
        t.NoiseOn = !(flags & kFlagNoiseOff);
        t.EnvelopeOn = !(flags & kFlagEnvelopeOff);
        if (t.NoiseOn || t.EnvelopeOn)
          t.EnvNoiseShift = ShiftInRange(static_cast<int8_t>(bytes_.Byte(e + 2)), t.NoiseOn);
        t.EnvNoiseAccumulate = true;
        const int slide = (flags >> 1) & 3;
        t.AmplitudeSlide = slide == 1 || slide == 2;
        t.AmplitudeSlideUp = slide == 1;
        if (!(flags & kFlagNotLoopStart)) loop = count;
        if (Continuation(flags) != kMoreEntries) {
          stops = Continuation(flags) == kStopsAfter;
          ++count;
          break;
        }
      }
      if (count == 0) continue;  // no entry inside the file: the sample stays absent
      if (stops && count < kMaxSampleLength) {
        s->Items[count] = TSampleTick{};  // silent tick to rest on
        loop = count++;
      }
      s->Length = static_cast<uint8_t>(count);
      s->Loop = static_cast<uint8_t>(std::min(loop, count - 1));
      m_.Samples[n] = std::move(s);
    }
  }

  // Sums the increments into offsets; after the last entry the list continues at the loop start
  // until the offset there repeats (the rest would repeat too), an offset leaves -85..85, or the
  // ornament is full. A last entry that stops holds its offset.
  std::unique_ptr<TOrnament> UnrollOrnament(int fileOrnament) const {
    auto o = std::make_unique<TOrnament>();
    std::vector<int8_t> offsets;
    const size_t tableAt = ornamentTable_ + 2 * static_cast<size_t>(fileOrnament);
    int loop = 0;
    if (bytes_.Has(tableAt, 2)) {
      const size_t at = bytes_.Word(tableAt);
      int sum = 0, loopSum = 0;
      int last = -1;  // index of the last entry once met
      bool holds = false;
      for (int i = 0; static_cast<int>(offsets.size()) < kMaxOrnamentLength;) {
        const size_t e = at + 2 * static_cast<size_t>(i);
        if (!bytes_.Has(e, 2)) break;
        const uint8_t flags = bytes_.Byte(e);
        const int next = sum + static_cast<int8_t>(bytes_.Byte(e + 1));
        if (next < -kOrnamentReach || next > kOrnamentReach) break;
        if (last >= 0 && i == loop && next == loopSum) break;
        sum = next;
        offsets.push_back(static_cast<int8_t>(sum));
        if (last < 0) {
          if (!(flags & kFlagNotLoopStart)) loop = i;
          if (Continuation(flags) != kMoreEntries) {
            last = i;
            if (Continuation(flags) == kStopsAfter) {
              holds = true;
              break;
            }
            loopSum = offsets[loop];
          }
        }
        i = (last >= 0 && i == last) ? loop : i + 1;
      }
      if (holds) loop = static_cast<int>(offsets.size()) - 1;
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
    for (size_t p = 0; p < patternStreams_.size(); ++p)
      for (TPatternLine& row : m_.Patterns[static_cast<int>(p)]->Items)
        for (TChannelLine& cell : row.Channel)
          if (cell.Ornament <= kUsableOrnaments) cell.Ornament = renumbered[cell.Ornament];
  }

  FileBytes bytes_;
  TModule& m_;
  bool oldLayout_ = false;
  int speed_ = 0;  // running speed for the volume slides
  size_t ornamentTable_ = 0;
  uint8_t envelopeShape_ = 0;  // 0 until the first envelope command
  uint16_t envelopePeriod_ = 0;
  int noiseStep_ = 0;
  Renumbering samples_{kMaxSamples};
  Renumbering ornaments_{kUsableOrnaments};
  std::array<int, kFileSamples> noiseKnown_ = [] {
    std::array<int, kFileSamples> a{};
    a.fill(-1);
    return a;
  }();
  std::vector<Streams> patternStreams_;
};

}  // namespace

bool ImportPSC(const uint8_t* image, size_t size, TModule& module) {
  return Converter(image, size, module).Run();
}

}  // namespace nebrix
