#include "formats/asc_import.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "formats/image_reader.h"
#include "formats/use_order_numbering.h"
#include "model/note_tables.h"

namespace nebrix {

namespace {

constexpr size_t kSpeedField = 0;
constexpr size_t kLoopField = 1;
constexpr size_t kPatternTableField = 2;
constexpr size_t kSampleTableField = 4;
constexpr size_t kOrnamentTableField = 6;
constexpr size_t kPositionCountField = 8;
constexpr size_t kPositionsOffset = 9;
constexpr size_t kHeaderSize = 9;

// The text block between the positions and the pattern table: title and author.
constexpr int kTextBlockGap = 72;
constexpr size_t kTitleBack = 44;
constexpr size_t kAuthorBack = 20;
constexpr size_t kNameLength = 20;

constexpr size_t kPatternRecordSize = 6;
constexpr int kUsableSamples = kMaxSamples;
constexpr int kMappedOrnaments = 16;  // of which at most 15 survive
constexpr int kOrnamentReach = 85;    // an unrolled offset stays within -85..85
constexpr int kPortamentoTable = 1;   // portamento distances are measured in this note table
constexpr int kDefaultEnvelopeShape = 8;

using ImageReader = TImageBytes;

std::string TrimTrailingSpaces(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ReadText(const ImageReader& r, size_t at, size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(r.Byte(at + i));
  return TrimTrailingSpaces(std::move(s));
}

int FiveBitSigned(int v) {
  return v & 0x10 ? (v & 0x1F) - 32 : v & 0x1F;
}
int SixBitSigned(int v) {
  return v & 0x20 ? (v & 0x3F) - 64 : v & 0x3F;
}

using Renumbering = TUseOrderNumbering;

struct Channel {
  size_t pos = 0;
  int skip = 0;
  int counter = 0;
  int ornament = 0;     // module ornament in use, as numbered while decoding
  int volume = 15;      // the ASC player's volume
  int lastVolume = -1;  // volume last written into a cell of this pattern; -1 = none yet
  bool envelopeMode = false;
  int envelopeShape = kDefaultEnvelopeShape;
  int volumeSlide = 0;
  int slideRemainder = 0;
  // The ASC player's tone slide, simulated to know where a later portamento starts from:
  // 16ths of a tone period per interrupt, for slideCounter interrupts (negative = endless).
  int64_t slideStep = 0;
  int slideCounter = 0;
  bool portamento = false;
  int64_t toneOffset = 0;
};

enum class GroupResult { kDone, kPatternEnd, kOutOfData };

class Converter {
 public:
  Converter(const ImageReader& r, TModule& m) : r_(r), m_(m) {}
  bool Run();

 private:
  void DecodePattern(size_t record, TPattern& pattern);
  GroupResult DecodeGroup(int c, TPatternLine& line);
  void SlideVolume(int c, TChannelLine& cell);
  void SimulateToneSlide(int c);
  void SetPortamento(int c, TChannelLine& cell, int duration, int target, bool withCommand);
  bool Next(Channel& ch, uint8_t& b) {
    if (!r_.Has(ch.pos)) return false;
    b = r_.Byte(ch.pos++);
    return true;
  }
  std::unique_ptr<TOrnament> UnrollOrnament(int k) const;
  std::unique_ptr<TSample> ConvertSample(int k) const;
  void ConvertOrnaments();
  void ConvertSamples();

  const ImageReader& r_;
  TModule& m_;
  size_t patternTable_ = 0;
  int speed_ = 0;  // interrupts per line as the ASC player counts them (0 counts as 256)
  std::array<Channel, 3> chans_{};
  uint8_t noise_ = 0;
  // The note each channel last received, across patterns in the order they are decoded; the
  // start of a portamento. -1 until a channel has had a note.
  std::array<int, 3> lastNote_{-1, -1, -1};
  Renumbering samples_{kUsableSamples};
  Renumbering ornaments_{kMappedOrnaments};
  std::vector<int> decodedPatterns_;
};

void Converter::SlideVolume(int c, TChannelLine& cell) {
  Channel& ch = chans_[c];
  if (ch.volumeSlide == 0) return;
  const int step = std::abs(ch.volumeSlide);
  const int total = speed_ + ch.slideRemainder;
  const int n = total / step;
  ch.slideRemainder = total % step;
  const int volume = ch.volumeSlide > 0 ? std::min(15, ch.volume + n) : std::max(0, ch.volume - n);
  if (volume == ch.volume) return;
  // A cell cannot hold volume 0 (it reads as "keep"): the 0 is written, but the channel keeps
  // its last audible volume for the slide and the notes that follow.
  cell.Volume = static_cast<uint8_t>(volume);
  ch.lastVolume = volume;
  if (volume != 0) ch.volume = volume;
}

void Converter::SimulateToneSlide(int c) {
  Channel& ch = chans_[c];
  if (ch.slideCounter < 0) {
    ch.toneOffset -= ch.slideStep * speed_;
  } else if (ch.slideCounter > 0) {
    const int ticks = std::min(ch.slideCounter, speed_);
    ch.toneOffset -= ch.slideStep * ticks;
    ch.slideCounter -= ticks;
  }
}

void Converter::SetPortamento(int c, TChannelLine& cell, int duration, int target,
                              bool withCommand) {
  Channel& ch = chans_[c];
  // A duration of 0 is taken as the shortest portamento, one interrupt.
  const int d = duration == 0 ? 1 : duration;
  int64_t distance = 0;
  if (target >= 0 && lastNote_[c] >= 0)
    distance = (static_cast<int64_t>(NoteToTone(kPortamentoTable, lastNote_[c])) -
                NoteToTone(kPortamentoTable, target)) *
               16;
  if (m_.FeaturesLevel >= 1) distance += ch.toneOffset;
  ch.slideStep = distance / d;
  ch.slideCounter = d;
  ch.portamento = true;
  if (!withCommand) return;
  cell.Command = 3;
  const int64_t periods = std::llabs(distance / 16);
  if (periods / d >= 1) {
    cell.Delay = 1;
    cell.Parameter = static_cast<uint8_t>(std::min<int64_t>(periods / d, 255));
  } else {
    cell.Delay = static_cast<uint8_t>(periods == 0 ? 15 : std::min<int64_t>(d / periods, 15));
    cell.Parameter = 1;
  }
}

GroupResult Converter::DecodeGroup(int c, TPatternLine& line) {
  Channel& ch = chans_[c];
  TChannelLine& cell = line.Channel[c];
  bool volumeKept = false;  // 0xF1, 0xF3 or 0xF7: the note writes no volume
  bool portamento = false;  // 0xF7 or 0xF9 in this group
  bool portamentoCommand = false;
  int duration = 0;
  uint8_t b = 0, arg = 0;
  for (bool first = true;; first = false) {
    if (!Next(ch, b)) return GroupResult::kOutOfData;
    if (b == 0xFF && first && c == 0) return GroupResult::kPatternEnd;
    if (b <= 0x5F) {
      int target = -1;
      if (b <= 0x55) {
        target = b;
        cell.Note = static_cast<int8_t>(b);
        if (!portamento && !(ch.portamento && ch.slideCounter > 0)) ch.toneOffset = 0;
        if (ch.envelopeMode) {
          if (!Next(ch, arg)) return GroupResult::kOutOfData;
          cell.Envelope = static_cast<uint8_t>(ch.envelopeShape);
          line.Envelope = arg;
          cell.Ornament = static_cast<uint8_t>(ch.ornament);
        }
        if (!volumeKept && ch.volume != ch.lastVolume) {
          cell.Volume = static_cast<uint8_t>(ch.volume);
          ch.lastVolume = ch.volume;
        }
      } else if (b >= 0x5E) {
        cell.Note = kSoundOff;
      }
      if (portamento) SetPortamento(c, cell, duration, target, portamentoCommand);
      if (target >= 0) lastNote_[c] = target;
      return GroupResult::kDone;
    }
    if (b <= 0x9F) {
      ch.skip = b - 0x60;
    } else if (b <= 0xBF) {
      cell.Sample = static_cast<uint8_t>(samples_.Map(b - 0xA0));
    } else if (b <= 0xDF) {
      ch.ornament = ornaments_.Map(b - 0xC0);
      cell.Ornament = static_cast<uint8_t>(ch.ornament);
      if (cell.Envelope == 0) cell.Envelope = 15;
    } else if (b == 0xE0) {
      if (ch.lastVolume != 15) {
        cell.Volume = 15;
        ch.lastVolume = 15;
      }
      ch.volume = 15;
      ch.envelopeMode = true;
    } else if (b <= 0xEF) {
      const int volume = b - 0xE0;
      if (volume != ch.lastVolume) {
        cell.Volume = static_cast<uint8_t>(volume);
        ch.lastVolume = volume;
      }
      ch.volume = volume;
      if (ch.envelopeMode) {
        cell.Envelope = 15;
        cell.Ornament = static_cast<uint8_t>(ch.ornament);
        ch.envelopeMode = false;
      }
    } else if (b == 0xF0) {
      if (!Next(ch, arg)) return GroupResult::kOutOfData;
      // The module's noise column holds 0..31; the chip uses only those five bits anyway.
      noise_ = arg & 0x1F;
    } else if (b == 0xF1 || b == 0xF3) {
      volumeKept = true;
    } else if (b == 0xF4) {
      if (!Next(ch, arg)) return GroupResult::kOutOfData;
      cell.Command = 11;
      cell.Parameter = arg;
      portamentoCommand = false;
    } else if (b == 0xF5 || b == 0xF6) {
      if (!Next(ch, arg)) return GroupResult::kOutOfData;
      cell.Command = b == 0xF5 ? 2 : 1;
      cell.Delay = 1;
      cell.Parameter = arg;
      ch.slideStep = b == 0xF5 ? 16 * arg : -16 * arg;
      ch.slideCounter = -1;
      ch.portamento = false;
      portamento = portamentoCommand = false;
    } else if (b == 0xF7 || b == 0xF9) {
      if (!Next(ch, arg)) return GroupResult::kOutOfData;
      duration = arg;
      portamento = portamentoCommand = true;
      if (b == 0xF7) volumeKept = true;
    } else if (b == 0xF8 || b == 0xFA || b == 0xFC || b == 0xFE) {
      ch.envelopeShape = b - 0xF0;
    } else if (b == 0xFB) {
      if (!Next(ch, arg)) return GroupResult::kOutOfData;
      ch.volumeSlide = SixBitSigned(arg);
      ch.slideRemainder = 0;
    }
    // 0xF2, 0xFD and 0xFF anywhere but at the start of a channel A group mean nothing.
  }
}

void Converter::DecodePattern(size_t record, TPattern& pattern) {
  for (int c = 0; c < 3; ++c) {
    chans_[c] = Channel{};
    chans_[c].pos = patternTable_ + r_.Word(record + 2 * c);
  }
  noise_ = 0;
  int line = 0;
  for (; line < kMaxPatternLength; ++line) {
    TPatternLine decoded = EmptyLine();
    for (int c = 0; c < 3; ++c) SlideVolume(c, decoded.Channel[c]);
    GroupResult result = GroupResult::kDone;
    for (int c = 0; c < 3 && result == GroupResult::kDone; ++c) {
      Channel& ch = chans_[c];
      if (--ch.counter >= 0) continue;
      // A stream that runs past the end of the file ends the pattern before the cut line.
      result = DecodeGroup(c, decoded);
      ch.counter = ch.skip;
    }
    if (result != GroupResult::kDone) break;
    for (int c = 0; c < 3; ++c) SimulateToneSlide(c);
    decoded.Noise = noise_;
    pattern.Items[line] = decoded;
  }
  pattern.Length = line;
}

// ASC ornaments hold increments that keep adding up while the ornament loops; the module's
// ornaments hold absolute offsets, so the loop is played out until it comes back to where it
// started (then it loops as it is), the offsets leave the reach of a note, or the list is full
// (then the last offset holds).
std::unique_ptr<TOrnament> Converter::UnrollOrnament(int k) const {
  std::vector<int> increments;
  int loopStart = 0;
  const size_t table = r_.Word(kOrnamentTableField);
  if (r_.Has(table + 2 * k, 2)) {
    const size_t base = table + r_.Word(table + 2 * k);
    for (int i = 0; i < kMaxOrnamentLength && r_.Has(base + 2 * i, 2); ++i) {
      const uint8_t flags = r_.Byte(base + 2 * i);
      increments.push_back(static_cast<int8_t>(r_.Byte(base + 2 * i + 1)));
      if (flags & 0x80) loopStart = i;
      if (flags & 0x40) break;
    }
  }
  auto o = std::make_unique<TOrnament>();
  if (increments.empty()) return o;  // nothing readable: a flat ornament

  std::vector<int> offsets;
  int sum = 0;
  int loop = -1;
  const int entries = static_cast<int>(increments.size());
  int sumAtLoop = 0;
  for (int i = 0; offsets.size() < static_cast<size_t>(kMaxOrnamentLength); ++i) {
    const int entry = i < entries ? i : loopStart + (i - entries) % (entries - loopStart);
    sum += increments[entry];
    if (i >= entries && entry == loopStart && sum == sumAtLoop) {
      loop = loopStart;
      break;
    }
    if (sum < -kOrnamentReach || sum > kOrnamentReach) break;
    if (i == loopStart) sumAtLoop = sum;
    offsets.push_back(sum);
  }
  if (offsets.empty()) offsets.push_back(0);
  const int length = static_cast<int>(offsets.size());
  std::copy(offsets.begin(), offsets.end(), o->Items.begin());
  o->Length = length;
  o->Loop = loop >= 0 ? loop : length - 1;
  return o;
}

std::unique_ptr<TSample> Converter::ConvertSample(int k) const {
  const size_t table = r_.Word(kSampleTableField);
  if (!r_.Has(table + 2 * k, 2)) return nullptr;
  const size_t base = table + r_.Word(table + 2 * k);
  auto s = std::make_unique<TSample>();
  int count = 0;
  int loop = 0;
  uint8_t lastFlags = 0;
  for (; count < kMaxSampleLength && r_.Has(base + 3 * count, 3); ++count) {
    const size_t at = base + 3 * count;
    const uint8_t b0 = r_.Byte(at), b1 = r_.Byte(at + 1), b2 = r_.Byte(at + 2);
    TSampleTick& t = s->Items[count];
    t.ToneShift = static_cast<int8_t>(b1);
    t.ToneAccumulate = true;
    t.Amplitude = b2 >> 4;
    t.ToneOn = !(b2 & 0x01);
    t.NoiseOn = !(b2 & 0x08);
    const int mode = (b2 >> 1) & 3;
    t.EnvelopeOn = mode == 1;
    t.AmplitudeSlide = mode >= 2;
    t.AmplitudeSlideUp = mode == 3;
    if (t.EnvelopeOn || t.NoiseOn) t.EnvNoiseShift = static_cast<int8_t>(FiveBitSigned(b0));
    t.EnvNoiseAccumulate = true;
    if (b0 & 0x80) loop = count;
    lastFlags = b0;
    if (b0 & 0x60) {
      ++count;
      break;
    }
  }
  if (count == 0) return nullptr;
  if ((lastFlags & 0x20) && !(lastFlags & 0x40) && count < kMaxSampleLength) {
    // The sample stops: it ends on a silent tick that it stays on.
    s->Items[count] = TSampleTick{};
    loop = count++;
  }
  s->Length = static_cast<uint8_t>(count);
  s->Loop = static_cast<uint8_t>(loop);
  return s;
}

void Converter::ConvertOrnaments() {
  const std::vector<int>& used = ornaments_.Order();
  const int count = static_cast<int>(used.size());
  std::vector<std::unique_ptr<TOrnament>> unrolled(count + 1);
  std::array<int, kMappedOrnaments + 1> renumbered{};
  bool removed = false;
  int next = 0;
  for (int n = 1; n <= count; ++n) {
    unrolled[n] = UnrollOrnament(used[n - 1]);
    // A flat ornament is what no ornament sounds like: its cells (which always carry an
    // envelope value, so ornament 0 takes effect) get none, and a slot is saved.
    if (unrolled[n]->Length == 1 && unrolled[n]->Items[0] == 0) {
      removed = true;
      continue;
    }
    renumbered[n] = ++next;
  }
  // The module keeps at most 15 of them.
  if (!removed && count == kMappedOrnaments) renumbered[kMappedOrnaments] = 0;
  for (int n = 1; n <= count; ++n)
    if (renumbered[n] != 0) m_.Ornaments[renumbered[n]] = std::move(unrolled[n]);
  for (int p : decodedPatterns_) {
    TPattern& pattern = *m_.Patterns[p];
    for (TPatternLine& line : pattern.Items)
      for (TChannelLine& cell : line.Channel)
        if (cell.Ornament != 0) cell.Ornament = static_cast<uint8_t>(renumbered[cell.Ornament]);
  }
}

void Converter::ConvertSamples() {
  const std::vector<int>& used = samples_.Order();
  for (size_t n = 1; n <= used.size(); ++n) m_.Samples[n] = ConvertSample(used[n - 1]);
}

bool Converter::Run() {
  const int positions = r_.Byte(kPositionCountField);
  patternTable_ = r_.Word(kPatternTableField);
  m_.Title.clear();
  m_.Author.clear();
  if (static_cast<int>(patternTable_) - positions == kTextBlockGap &&
      r_.Has(patternTable_ - kTitleBack, kTitleBack)) {
    m_.Title = ReadText(r_, patternTable_ - kTitleBack, kNameLength);
    m_.Author = ReadText(r_, patternTable_ - kAuthorBack, kNameLength);
  }
  m_.NoteTable = 1;
  m_.Speed = r_.Byte(kSpeedField);
  speed_ = m_.Speed == 0 ? 256 : m_.Speed;
  m_.Positions = TPositionList{};
  for (auto& s : m_.Samples) s.reset();
  for (auto& o : m_.Ornaments) o.reset();
  for (int p = 0; p < kMaxPatterns; ++p) m_.Patterns[p].reset();

  int count = 0;
  bool failed = false;
  for (; count < positions; ++count) {
    if (!r_.Has(kPositionsOffset + count)) break;
    const uint8_t number = r_.Byte(kPositionsOffset + count);
    // Patterns keep their numbers; one the module cannot hold is left for the module check.
    if (number < kMaxPatterns && !m_.Patterns[number]) {
      const size_t record = patternTable_ + kPatternRecordSize * number;
      if (!r_.Has(record, kPatternRecordSize)) {
        failed = true;
        break;
      }
      auto pattern = std::make_unique<TPattern>();
      DecodePattern(record, *pattern);
      m_.Patterns[number] = std::move(pattern);
      decodedPatterns_.push_back(number);
    }
    m_.Positions.Value[count] = number;
  }
  m_.Positions.Length = count;
  m_.Positions.Loop = std::min<int>(r_.Byte(kLoopField), std::max(count - 1, 0));
  if (failed && count == 0) return false;

  ConvertOrnaments();
  ConvertSamples();
  return true;
}

}  // namespace

bool ImportASC(const uint8_t* image, size_t size, TModule& module) {
  const ImageReader reader(image, size);
  if (!reader.Has(0, kHeaderSize)) return false;
  return Converter(reader, module).Run();
}

}  // namespace nebrix
