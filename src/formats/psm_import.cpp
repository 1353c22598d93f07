/*
 * Converts a PSM image by decoding its patterns in position order and building the instruments
 * afterwards. Run reads the text and the table addresses, collects the position list and decodes a
 * pattern the first time its pair of pattern and transposition appears. Decoding hands out module
 * numbers for the ornaments and samples it meets, and only those are then built. ChannelState
 * lives through the whole conversion, so the order of decoding affects the result, while
 * StreamState starts anew with each pattern. Reads that may pass the end of the file are checked,
 * and what was read before that point is kept.
 */
#include "formats/psm_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nebrix {

namespace {

constexpr size_t kImageSize = 65536;
constexpr int kFormatOrnaments = 32;  // 0..31
constexpr int kMappedOrnaments = 15;  // module ornaments 1..15
constexpr int kPatternRecordSize = 7;
constexpr int kGroupByteLimit = 256;  // a longer group is a repeat code jumping in circles
// Selectors 0..31 come from ornament bytes, 32 and 33 from 0xFA and 0xFB. Only 33 makes a note
// start the envelope again.
constexpr int kEnvelopeSelectorNote = 33;

// Envelope periods of the note envelopes 0xA1..0xB0, by note.
constexpr std::array<uint16_t, 46> kNoteEnvelopePeriods = {
    214, 200, 189, 178, 168, 159, 150, 142, 133, 126, 119, 112, 107, 100, 94, 89,
    84,  79,  75,  71,  66,  63,  59,  56,  53,  50,  47,  44,  42,  39,  37, 35,
    33,  31,  29,  28,  26,  25,  23,  22,  21,  19,  18,  17,  16,  15};

// A view of the image that does not own it. Byte and Word check the range themselves, while At,
// WordAt and Text rely on the caller having asked Has. Words are low byte first.
class FileBytes {
 public:
  FileBytes(const uint8_t* image, size_t size) : image_(image), size_(std::min(size, kImageSize)) {}

  size_t Size() const { return size_; }
  bool Has(size_t offset, size_t count = 1) const {
    // The subtraction is done only once offset is known to be within size_, so a large offset or
    // count cannot wrap around.
    return offset <= size_ && count <= size_ - offset;
  }
  std::optional<uint8_t> Byte(size_t offset) const {
    if (!Has(offset)) return std::nullopt;
    return image_[offset];
  }
  std::optional<uint16_t> Word(size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(image_[offset] | image_[offset + 1] << 8);
  }
  uint8_t At(size_t offset) const { return image_[offset]; }  // after Has
  uint16_t WordAt(size_t offset) const {                      // after Has
    return static_cast<uint16_t>(image_[offset] | image_[offset + 1] << 8);
  }
  std::string Text(size_t offset, size_t count) const {  // after Has
    return std::string(reinterpret_cast<const char*>(image_ + offset), count);
  }

 private:
  const uint8_t* image_;
  size_t size_;
};

// Bytes are compared as unsigned, so characters from 0x80 up are kept and not taken for negative
// values below the space.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

int Clamp(int v, int lo, int hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// The envelope period of the fixed envelopes 0xB1..0xB7 from their period byte.
uint16_t FixedEnvelopePeriod(uint8_t p) {
  // 0xF0 stays 240, while 0xF3 becomes 3 * 256 = 768.
  return p >= 0xF1 ? static_cast<uint16_t>((p & 15) * 256) : p;
}

// Instrument state of a channel, kept from pattern to pattern.
struct ChannelState {
  // No module sample is written for the channel until a sample byte has set this.
  int sample = -1;  // current format sample, -1 = none yet
  int volume = 15;
  int envelopeCode = -1;
  uint8_t periodByte = 0;
  int selector = -1;
  bool envelopeMode = false;
  // Lines from one group to the next. It holds for later groups, and later patterns too, until
  // another byte changes it.
  int lineCount = 1;
};

// Reading state of a channel inside one pattern.
struct StreamState {
  size_t pos = 0;
  bool exhausted = false;
  // Empty at the start of a pattern, so the first note counts from the transposition and later
  // ones from the note before.
  std::optional<int> runningNote;
  // Starting at 0 makes the first note of each pattern name its sample again, so that a pattern
  // does not depend on the one played before it.
  int lastSample = 0;
  int repeatCounter = 0;
  size_t returnPos = 0;
  // Set when a cell got volume 15 for the envelope's sake; the channel's own volume must be
  // written again once envelope mode ends.
  bool volumeOverride = false;
  // Counted down before it is tested, so 1 makes the first line read a group at once.
  int lineCounter = 1;
  int groupBytes = 0;
};

using SampleKey = std::pair<int, int>;  // (format sample, volume key)

class PsmConverter {
 public:
  PsmConverter(const FileBytes& file, TModule& module) : file_(file), module_(module) {}

  void Run() {
    ReadText();
    module_.NoteTable = 1;
    module_.Positions.Loop = 0;

    const uint16_t positionsAt = file_.WordAt(0);
    sampleTable_ = file_.WordAt(2);
    ornamentTable_ = file_.WordAt(4);
    patternTable_ = file_.WordAt(6);

    std::vector<std::pair<int, int>> list;  // (pattern, transposition)
    std::optional<int> loop;
    for (size_t at = positionsAt; list.size() < kMaxPositions; at += 2) {
      const std::optional<uint8_t> pattern = file_.Byte(at);
      if (!pattern) break;
      // The byte after the end mark is the loop position; 0xFF there, or no byte at all, leaves
      // the loop at 0.
      if (*pattern == 0xFF) {
        const std::optional<uint8_t> l = file_.Byte(at + 1);
        if (l && *l != 0xFF) loop = *l;
        break;
      }
      const std::optional<uint8_t> transposition = file_.Byte(at + 1);
      if (!transposition) break;
      list.emplace_back(*pattern, static_cast<int8_t>(*transposition));
    }

    int count = 0;
    for (const auto& entry : list) {
      // Transposition is worked into the notes, so pattern 3 played at 0 and at 12 needs two
      // module patterns, while a repeated pair shares one.
      auto found = patterns_.find(entry);
      int number;
      if (found != patterns_.end()) {
        number = found->second;
      } else {
        const size_t record = patternTable_ + kPatternRecordSize * static_cast<size_t>(entry.first);
        // A pattern that finds no free number, or whose record runs past the file, ends the
        // positions; those before it stay.
        if (patterns_.size() >= static_cast<size_t>(kMaxPatterns) ||
            !file_.Has(record, kPatternRecordSize))
          break;
        number = static_cast<int>(patterns_.size());
        patterns_.emplace(entry, number);
        DecodePattern(number, record, entry.second);
      }
      // The first byte of a pattern record is its speed. The record was range-checked when this
      // entry was decoded, so At may be used.
      if (count == 0)
        module_.Speed =
            file_.At(patternTable_ + kPatternRecordSize * static_cast<size_t>(entry.first));
      module_.Positions.Value[count++] = number;
    }
    module_.Positions.Length = count;
    if (loop && count > 0) module_.Positions.Loop = std::min(*loop, count - 1);

    // Must follow the decoding of all patterns, which fills both number maps. An ornament entry of
    // -1 was not met and 0 got no module number, so neither is built.
    for (int o = 0; o < kFormatOrnaments; ++o)
      if (ornamentNumbers_[o] > 0) BuildOrnament(o, ornamentNumbers_[o]);
    for (const auto& [key, number] : sampleNumbers_) BuildSample(key.first, key.second, number);
  }

 private:
  void ReadText() {
    const uint16_t end = file_.WordAt(0);
    // The text lies between the 8-byte header and the position list. With an address outside these
    // limits there is no text to take, and title and author stay as they were.
    if (end <= 8 || end > 0xFFF8) return;
    const size_t last = std::min<size_t>(end, file_.Size());
    std::string text = last > 8 ? file_.Text(8, last - 8) : std::string();
    // The length is given because the mark ends in a zero byte, which a plain C string would drop.
    static const std::string kMark("psm1\0", 5);
    if (text.compare(0, kMark.size(), kMark) == 0) text.erase(0, kMark.size());
    text = Trim(text);
    // Text longer than a title is split: the first kMaxTitleLength characters become the title,
    // the following ones the author.
    if (text.size() > static_cast<size_t>(kMaxTitleLength)) {
      module_.Author = text.substr(kMaxTitleLength, kMaxTitleLength);
      module_.Title = text.substr(0, kMaxTitleLength);
    } else {
      module_.Title = text;
      module_.Author.clear();
    }
  }

  void DecodePattern(int number, size_t record, int transposition) {
    ValidatePattern(module_, number);
    TPattern& pattern = *module_.Patterns[number];
    std::array<StreamState, 3> streams{};
    for (int c = 0; c < 3; ++c) streams[c].pos = file_.WordAt(record + 1 + 2 * c);

    int line = 0;
    for (; line < kMaxPatternLength; ++line) {
      TPatternLine& row = pattern.Items[line];
      bool ended = false;
      // Channel 2 goes first because its 0xFF ends the pattern, and this must be known before the
      // other two read a group for the line.
      for (int c = 2; c >= 0; --c) {
        StreamState& st = streams[c];
        if (--st.lineCounter != 0) continue;
        // Counts groups read at the jump target, including the rest of the group that jumped. With
        // a count of 2, that group and the next come from there, and the one after continues at
        // returnPos. A count of 0 does not return.
        if (st.repeatCounter > 0 && --st.repeatCounter == 0) st.pos = st.returnPos;
        if (c == 2) {
          const std::optional<uint8_t> first = st.exhausted ? std::nullopt : file_.Byte(st.pos);
          if (!first || *first == 0xFF) {
            ended = true;
            break;
          }
        }
        if (!st.exhausted) DecodeGroup(chans_[c], st, row, row.Channel[c], transposition);
        st.lineCounter = chans_[c].lineCount;
      }
      if (ended) break;
    }
    pattern.Length = line;
    // The speed is written into every pattern's first line, so it changes with the pattern as the
    // positions are played.
    TChannelLine& first = pattern.Items[0].Channel[0];
    first.Command = 11;
    first.Parameter = file_.At(record);
  }

  std::optional<uint8_t> Next(StreamState& st) {
    if (st.exhausted) return std::nullopt;
    const std::optional<uint8_t> b = file_.Byte(st.pos);
    // Running out of bytes or over the limit stops the channel for the rest of the pattern. For
    // channel 2, it also ends the pattern when its next group is due.
    if (!b || ++st.groupBytes > kGroupByteLimit) {
      st.exhausted = true;
      return std::nullopt;
    }
    ++st.pos;
    return b;
  }

  // Reads bytes until a note, 0x60, 0x90 or one from 0xFC up closes the group; the others only
  // change state. Sample and volume are settled after the loop, since they depend on the state the
  // whole group leaves behind.
  void DecodeGroup(ChannelState& ch, StreamState& st, TPatternLine& row, TChannelLine& cell,
                   int transposition) {
    st.groupBytes = 0;
    for (bool open = true; open;) {
      const std::optional<uint8_t> next = Next(st);
      if (!next) break;
      const uint8_t b = *next;
      if (b <= 0x5F) {
        Note(ch, st, row, cell, transposition, b);
        open = false;
      } else if (b == 0x60) {
        cell.Note = kSoundOff;
        open = false;
      } else if (b <= 0x6F) {
        ch.sample = b - 0x61;
      } else if (b <= 0x8F) {
        const int o = b - 0x70;
        cell.Envelope = 15;
        cell.Ornament = static_cast<uint8_t>(MapOrnament(o));
        ch.envelopeMode = false;
        ch.selector = o;
      } else if (b == 0x90) {
        open = false;
      } else if (b <= 0x9F) {
        ch.volume = b - 0x90;
        cell.Volume = static_cast<uint8_t>(ch.volume);
      } else if (b == 0xA0) {
        cell.Envelope = 15;
        cell.Ornament = 0;
        ch.envelopeMode = false;
      } else if (b <= 0xB0) {
        ch.envelopeCode = b;
        ch.selector = kEnvelopeSelectorNote;
        ch.envelopeMode = true;
      } else if (b <= 0xB7) {
        // These envelopes go into the cell at once, without a note: 0xB4 gives shape 11, and the
        // byte after it the period.
        cell.Envelope = static_cast<uint8_t>(b - 0xB1 + 8);
        cell.Volume = 15;
        st.volumeOverride = true;
        ch.envelopeCode = b;
        ch.envelopeMode = true;
        const std::optional<uint8_t> p = Next(st);
        if (!p) break;
        ch.periodByte = *p;
        row.Envelope = FixedEnvelopePeriod(*p);
      } else if (b <= 0xF8) {
        // 0xB8 means a group every line, 0xF8 one every 65 lines.
        ch.lineCount = b - 0xB7;
      } else if (b == 0xF9) {
        const std::optional<uint8_t> x = Next(st);
        const std::optional<uint8_t> n = x ? Next(st) : std::nullopt;
        if (!n) break;
        // Taken after both operands, so reading resumes behind the repeat code. There is one
        // return place per channel: a repeat met inside another replaces it.
        st.returnPos = st.pos;
        st.repeatCounter = *n;
        // The code byte itself is the low half of the address: operand 0x12 jumps to 0x12F9.
        st.pos = static_cast<size_t>(0xF9 | *x << 8);
      } else if (b <= 0xFB) {
        ch.selector = b - 0xFA + 32;
      } else {
        open = false;  // 0xFC..0xFF
      }
    }

    if (ch.sample >= 0) {
      // In envelope mode the volume is built into the sample, so each volume needs its own module
      // sample. Volumes are 1..15 here, which leaves 0 free to mean no envelope.
      const int number = SampleNumber(ch.sample, ch.envelopeMode ? ch.volume : 0);
      if (cell.Note != kNoNote && number != st.lastSample) {
        cell.Sample = static_cast<uint8_t>(number);
        st.lastSample = number;
      }
    }
    if (st.volumeOverride && !ch.envelopeMode) {
      st.volumeOverride = false;
      cell.Volume = static_cast<uint8_t>(ch.volume);
    }
  }

  void Note(ChannelState& ch, StreamState& st, TPatternLine& row, TChannelLine& cell,
            int transposition, int step) {
    // Steps count downwards and wrap by 96. With transposition 0, step 12 gives 36; step 95 then
    // gives -59, wrapped to 37, one note up.
    int m = st.runningNote ? *st.runningNote - step : transposition + 48 - step;
    m = static_cast<int8_t>(static_cast<uint8_t>(m & 0xFF));
    if (m < 0) m += 96;
    st.runningNote = m;
    // The shift by 2 and the limit apply to the cell only; the running note stays unshifted for
    // the next step.
    cell.Note = static_cast<int8_t>(Clamp(m + 2, 0, kMaxNote));
    if (!ch.envelopeMode || ch.selector < kEnvelopeSelectorNote) return;
    cell.Volume = 15;
    st.volumeOverride = true;
    if (ch.envelopeCode >= 0xB1) {
      cell.Envelope = static_cast<uint8_t>(ch.envelopeCode - 0xB1 + 8);
      row.Envelope = FixedEnvelopePeriod(ch.periodByte);
    } else {
      const int c = ch.envelopeCode - 0xA1;
      cell.Envelope = static_cast<uint8_t>((c & 3) * 2 + 8);
      // The low two bits of c choose the shape, the upper two move the table index by 12 each.
      // Code 0xA6 gives c = 5 and shape 10; with m = 40 the index is 12 + 40 - 48 = 4, so the
      // period is 168.
      int i = (c & 12) * 3 + m;
      for (int k = 0; k < 2 && i >= 48; ++k) i -= 48;
      // A running note below -96 stays negative after the 96 is added: the index stops at 0.
      row.Envelope = kNoteEnvelopePeriods[Clamp(i, 0, 45)];
    }
  }

  int MapOrnament(int o) {
    // A new ornament takes the next number from 1 to 15. Once they are used up, it gets 0, which
    // is remembered too.
    if (ornamentNumbers_[o] < 0)
      ornamentNumbers_[o] = mappedOrnaments_ < kMappedOrnaments ? ++mappedOrnaments_ : 0;
    return ornamentNumbers_[o];
  }

  // The module sample of a format sample played with a volume key (0 = without the envelope).
  int SampleNumber(int p, int key) {
    const SampleKey k{p, key};
    if (auto it = sampleNumbers_.find(k); it != sampleNumbers_.end()) return it->second;
    if (auto it = borrowedNumbers_.find(k); it != borrowedNumbers_.end()) return it->second;
    if (sampleNumbers_.size() < static_cast<size_t>(kMaxSamples)) {
      const int number = static_cast<int>(sampleNumbers_.size()) + 1;
      sampleNumbers_.emplace(k, number);
      return number;
    }
    // All numbers are taken: share the one of the same sample with the highest key.
    int number = 0;
    // The result is 0, no sample, when this format sample has no number at all.
    for (const auto& [other, n] : sampleNumbers_)
      if (other.first == p) number = n;  // the map is ordered by key within a sample
    // Kept apart from sampleNumbers_, whose size yields the next free number and whose entries are
    // each built once.
    borrowedNumbers_.emplace(k, number);
    return number;
  }

  void BuildOrnament(int o, int number) {
    const std::optional<uint16_t> offset = file_.Word(ornamentTable_ + 2 * static_cast<size_t>(o));
    if (!offset || !file_.Has(*offset, 2)) return;
    int last = file_.At(*offset) & 31;
    const uint8_t loopByte = file_.At(*offset + 1);
    // Counts the offsets that lie inside the file, so an ornament cut off by its end is shortened.
    int fitted = 0;
    while (fitted <= last && file_.Has(*offset + 2 + static_cast<size_t>(fitted))) ++fitted;
    if (fitted == 0) return;
    last = fitted - 1;
    auto ornament = std::make_unique<TOrnament>();
    for (int i = 0; i <= last; ++i)
      ornament->Items[i] = static_cast<int8_t>(file_.At(*offset + 2 + static_cast<size_t>(i)));
    // With bit 7 set the ornament loops. Otherwise it plays once and rests on an added 0: four
    // offsets give length 5 and loop 4.
    if (loopByte & 0x80) {
      ornament->Length = last + 1;
      ornament->Loop = loopByte & 31;
    } else {
      ornament->Length = last + 2;
      ornament->Loop = last + 1;
      ornament->Items[last + 1] = 0;
    }
    if (ornament->Loop >= ornament->Length) ornament->Loop = ornament->Length - 1;
    module_.Ornaments[number] = std::move(ornament);
  }

  struct WorkTick {
    TSampleTick tick;
    int amplitude = 0;  // may leave 0..15 while the loop is unrolled
  };

  void BuildSample(int p, int key, int number) {
    const std::optional<uint16_t> offset = file_.Word(sampleTable_ + 2 * static_cast<size_t>(p));
    if (!offset || !file_.Has(*offset, 2)) return;
    const uint8_t h0 = file_.At(*offset), h1 = file_.At(*offset + 1);
    // Header bits: h0 holds the last tick's index (0-4), the sign (5) and size (6-7) of the
    // amplitude step; h1 holds the loop start (0-4) and the passes per step (5-7).
    int last = h0 & 31;
    int fitted = 0;
    while (fitted <= last && file_.Has(*offset + 2 + 3 * static_cast<size_t>(fitted), 3)) ++fitted;
    if (fitted == 0) return;
    last = fitted - 1;

    std::vector<WorkTick> ticks;
    for (int i = 0; i <= last; ++i) {
      const size_t at = *offset + 2 + 3 * static_cast<size_t>(i);
      const uint8_t b0 = file_.At(at), b1 = file_.At(at + 1), b2 = file_.At(at + 2);
      WorkTick w;
      int shift = (b1 & 7) << 8 | b2;
      // The shift is an 11-bit signed number: 0x7FF becomes -1.
      if (shift & 0x400) shift -= 0x800;
      w.tick.ToneShift = static_cast<int16_t>(shift);
      w.tick.ToneAccumulate = true;
      // The added 16 marks amplitudes for envelope mode; the volume key is taken off at the end of
      // the method.
      w.amplitude = (b0 & 15) + (key > 0 ? 16 : 0);
      w.tick.ToneOn = (b0 & 0x10) == 0;
      w.tick.NoiseOn = (b0 & 0x80) == 0;
      // Noise 16..31 is stored as -16..-1: the same noise modulo 32, inside the tick's range.
      if (w.tick.NoiseOn) w.tick.EnvNoiseShift = static_cast<int8_t>(((b1 >> 3) ^ 0x10) - 0x10);
      ticks.push_back(w);
    }

    const int repetitions = h1 >> 5;
    int loop;
    if (repetitions == 0) {
      // Zero repetitions means play once, so the sample ends on a silent tick that loops on
      // itself.
      ticks.push_back(WorkTick{});  // silent
      loop = last + 1;
    } else {
      loop = h1 & 31;
      const int magnitude = h0 >> 6;
      // Negative steps run from -1 to -4, positive ones up to 3: h0 bits 0x60 give -2.
      const int step = (h0 & 0x20) ? -(magnitude + 1) : magnitude;
      const int section = last - loop + 1;
      if (step != 0 && section > 0) {
        // A step of one without envelope is left to the tick's own amplitude slide, so a single
        // block is enough; other steps are written out tick by tick.
        const bool slide = key == 0 && (step == 1 || step == -1);
        int from = loop;
        // Each round copies the block before it, so the steps add up: 12 with step -2 gives 10, 8,
        // 6. Repetitions and section are both at least 1 here, so every round adds ticks and the
        // loop ends.
        while (ticks.size() < static_cast<size_t>(kMaxSampleLength)) {
          const int blockStart = static_cast<int>(ticks.size());
          for (int r = 0; r < repetitions; ++r)
            for (int j = 0; j < section && ticks.size() < static_cast<size_t>(kMaxSampleLength);
                 ++j) {
              WorkTick w = ticks[from + j];
              if (key > 0)
                w.amplitude += step;
              else if (!slide)
                w.amplitude = Clamp(w.amplitude + step, 0, 15);
              ticks.push_back(w);
            }
          // The sample finally loops on the last block, where the amplitude has moved furthest.
          loop = blockStart;
          from = blockStart;
          if (slide) {
            ticks[blockStart].tick.AmplitudeSlide = true;
            ticks[blockStart].tick.AmplitudeSlideUp = step > 0;
            break;
          }
        }
      }
    }

    auto sample = std::make_unique<TSample>();
    sample->Length = static_cast<uint8_t>(ticks.size());
    sample->Loop = static_cast<uint8_t>(std::min<int>(loop, sample->Length - 1));
    for (size_t i = 0; i < ticks.size(); ++i) {
      TSampleTick t = ticks[i].tick;
      int a = ticks[i].amplitude;
      if (key > 0) {
        // Tick amplitude 10 is held as 26; key 8 makes it 19, so the envelope is on. Amplitude 3
        // with key 4 gives 19 - 11 = 8, a plain volume.
        a += key - 15;
        if (a >= 16) {
          a = 15;
          t.EnvelopeOn = true;
        }
      }
      t.Amplitude = static_cast<uint8_t>(Clamp(a, 0, 15));
      sample->Items[i] = t;
    }
    module_.Samples[number] = std::move(sample);
  }

  const FileBytes& file_;
  TModule& module_;
  size_t sampleTable_ = 0, ornamentTable_ = 0, patternTable_ = 0;
  std::array<ChannelState, 3> chans_{};
  std::map<std::pair<int, int>, int> patterns_;
  std::array<int, kFormatOrnaments> ornamentNumbers_ = [] {
    std::array<int, kFormatOrnaments> a{};
    a.fill(-1);
    return a;
  }();
  int mappedOrnaments_ = 0;
  std::map<SampleKey, int> sampleNumbers_;
  std::map<SampleKey, int> borrowedNumbers_;
};

}  // namespace

bool ImportPSM(const uint8_t* image, size_t size, TModule& module) {
  const FileBytes file(image, size);
  // Run reads the four header words without further checks, so all eight bytes must be there.
  if (!file.Has(0, 8)) return false;
  PsmConverter(file, module).Run();
  return true;
}

}  // namespace nebrix
