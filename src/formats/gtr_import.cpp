/*
 * Turns the bytes of a GTR file into the module model, driven by the positions list: a pattern is
 * decoded when a position first names it, and decoding marks the samples and ornaments it meets.
 * These are built afterwards from the marks, so the order of steps in Run matters. Offsets in the
 * file count from its first byte, and reads either check the bounds themselves or rely on an
 * earlier size test. The channels of a pattern share the last envelope shape and period, so each
 * line must be decoded from channel A to channel C.
 */
#include "formats/gtr_import.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <string>

namespace nebrix {

namespace {

constexpr size_t kImageSize = 65536;
constexpr size_t kHeaderSize = 295;  // up to and including the loop position byte
constexpr size_t kTitleOffset = 7;
constexpr size_t kSamplesOffset = 39;
constexpr size_t kOrnamentsOffset = 71;
constexpr size_t kPatternsOffset = 101;
constexpr size_t kPositionCountOffset = 293;
constexpr size_t kLoopOffset = 294;
constexpr size_t kPositionsOffset = 295;
constexpr int kSampleCount = 16;    // samples 1..16
constexpr int kOrnamentCount = 15;  // ornaments 1..15

// The file's bytes; every read is checked against the file size.
class FileBytes {
 public:
  FileBytes(const uint8_t* image, size_t size) : image_(image), size_(std::min(size, kImageSize)) {}

  bool Has(size_t offset, size_t count = 1) const {
    // The first test keeps the subtraction from wrapping around. With a size of 300, offset 299
    // and count 2 fail because 2 exceeds 1.
    return offset <= size_ && count <= size_ - offset;
  }
  std::optional<uint8_t> Byte(size_t offset) const {
    if (!Has(offset)) return std::nullopt;
    return image_[offset];
  }
  std::optional<uint16_t> Word(size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    // Low byte first: 0x34 0x12 gives 0x1234.
    return static_cast<uint16_t>(image_[offset] | image_[offset + 1] << 8);
  }
  uint8_t At(size_t offset) const { return image_[offset]; }  // after Has
  std::string Text(size_t offset, size_t count) const {       // after Has
    return std::string(reinterpret_cast<const char*>(image_ + offset), count);
  }

 private:
  const uint8_t* image_;
  size_t size_;
};

// Trailing blanks and control characters go, as the tracker pads its titles.
std::string TrimRight(std::string s) {
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.pop_back();
  // The unsigned cast in the loop keeps title bytes from 0x80 up; as negative chars they would
  // compare below the blank and be cut.
  return s;
}

// Reading state of one channel. It is made anew for each pattern, so waits, ornament and envelope
// mode never carry over into the next one.
struct ChannelStream {
  size_t pos = 0;
  bool exhausted = false;  // the stream ran past the end of the file
  int counter = 0;         // empty lines left before the next group
  int ornament = 0;        // current ornament
  bool envelopeMode = false;
};

// Serves a single conversion, since the decoded and used marks are not cleared. It keeps only a
// reference to the file, which must outlive it, and its constructor reads byte 4 unchecked, so the
// header must be verified first.
class GtrConverter {
 public:
  GtrConverter(const FileBytes& file, TModule& module)
      : file_(file), module_(module), mode16_(file.At(4) == 16) {}

  void Run() {
    module_.Title = TrimRight(file_.Text(kTitleOffset, 32));
    module_.Author.clear();
    module_.NoteTable = 1;
    module_.Speed = file_.At(0);

    int count = 0;
    const int declared = file_.At(kPositionCountOffset);
    for (; count < declared; ++count) {
      const std::optional<uint8_t> b = file_.Byte(kPositionsOffset + count);
      if (!b) break;
      // The division drops the remainder: 12 to 17 all name pattern 2, and 255 gives 42, the last
      // bit of decoded_.
      const int pattern = *b / 6;
      // A pattern named by several positions is decoded once. On failure the break comes before
      // count grows, so the list ends just before this position.
      if (!decoded_[pattern] && !DecodePattern(pattern)) break;
      module_.Positions.Value[count] = pattern;
    }
    module_.Positions.Length = count;
    // The player needs the loop inside the list.
    const int loop = file_.At(kLoopOffset);
    module_.Positions.Loop = count == 0 ? 0 : std::min(loop, count - 1);

    // Must follow the positions loop, because decoding the patterns is what sets the used marks.
    for (int s = 1; s <= kSampleCount; ++s)
      if (usedSamples_[s]) BuildSample(s);
    for (int o = 1; o <= kOrnamentCount; ++o)
      if (usedOrnaments_[o]) BuildOrnament(o);
  }

 private:
  // Decodes pattern n; false when its record lies outside the file.
  bool DecodePattern(int n) {
    const size_t record = kPatternsOffset + 6 * static_cast<size_t>(n);
    if (!file_.Has(record, 6)) return false;
    decoded_[n] = true;
    // Has to come before the dereference below, which needs the pattern to exist.
    ValidatePattern(module_, n);
    TPattern& pattern = *module_.Patterns[n];

    std::array<ChannelStream, 3> chans{};
    // The size test on the record covers all three words, so the optional holds a value here.
    for (int c = 0; c < 3; ++c) chans[c].pos = *file_.Word(record + 2 * c);
    // The envelope shape and period last decoded in this pattern, shared by the channels.
    lastShape_ = 15;
    lastPeriod_ = 0;

    int line = 0;
    for (; line < kMaxPatternLength; ++line) {
      TPatternLine& row = pattern.Items[line];
      bool ended = false;
      for (int c = 0; c < 3 && !ended; ++c) {
        ChannelStream& ch = chans[c];
        // A counter of 3 skips three lines (2, 1, 0) and reads the next group on the fourth, when
        // it reaches -1. A counter of 0 reads on the very next line.
        if (--ch.counter >= 0) continue;
        // Only channel A can end the pattern, and only when its next group is due. The test
        // precedes any decoding on this line, so B and C add nothing to a line that is not
        // counted.
        if (c == 0) {
          const std::optional<uint8_t> first = file_.Byte(ch.pos);
          if (!first || *first == 0xFF) {
            ended = true;
            break;
          }
        }
        ch.counter = 0;
        DecodeGroup(ch, row, row.Channel[c]);
      }
      if (ended) break;
    }
    // Lines before the end mark. If channel A starts with 0xFF this is 0, a length that
    // CheckModule rejects later.
    pattern.Length = line;
    return true;
  }

  std::optional<uint8_t> Next(ChannelStream& ch) {
    if (ch.exhausted) return std::nullopt;
    const std::optional<uint8_t> b = file_.Byte(ch.pos);
    if (!b) {
      ch.exhausted = true;
      return std::nullopt;
    }
    ++ch.pos;
    return b;
  }

  // Applies commands to the cell until one closes the group: a note, 0xD0 to 0xDF, 0xE0 outside
  // mode16_, or the end of the file. What was set before the file ran out stays in the cell.
  void DecodeGroup(ChannelStream& ch, TPatternLine& row, TChannelLine& cell) {
    for (;;) {
      const std::optional<uint8_t> next = Next(ch);
      if (!next) return;
      const uint8_t b = *next;
      if (b <= 0x5F) {
        cell.Note = static_cast<int8_t>(b);
        return;
      }
      if (b <= 0x6F) {
        cell.Sample = static_cast<uint8_t>(b - 0x5F);
        usedSamples_[cell.Sample] = true;
      } else if (b <= 0x7F) {
        ch.ornament = b - 0x70;
        cell.Ornament = static_cast<uint8_t>(ch.ornament);
        // Ornament 0 can be marked too, but Run starts building at 1.
        usedOrnaments_[ch.ornament] = true;
        if (mode16_ && ch.envelopeMode) {
          // The envelope keeps running under the new ornament. A shape in the cell restarts
          // it with the line's period, so the line gets the period it runs with.
          cell.Envelope = static_cast<uint8_t>(lastShape_);
          row.Envelope = lastPeriod_;
        } else {
          ch.envelopeMode = false;
          cell.Envelope = 15;
        }
      } else if (b <= 0xBF) {
        ch.counter = b - 0x80;
      } else if (b <= 0xCF) {
        int shape = b - 0xC0;
        // On the AY chip shape 0 sounds like 9 and 15 like 7. The swap frees 15, which the
        // ornament branch writes for an envelope switched off.
        if (shape == 0) shape = 9;
        if (shape == 15) shape = 7;
        cell.Envelope = static_cast<uint8_t>(shape);
        cell.Ornament = static_cast<uint8_t>(ch.ornament);
        ch.envelopeMode = true;
        lastShape_ = shape;
        const std::optional<uint8_t> period = Next(ch);
        if (!period) return;
        lastPeriod_ = *period;
        row.Envelope = *period;
      } else if (b <= 0xDF) {
        return;
      } else if (b == 0xE0) {
        cell.Note = kSoundOff;
        if (!mode16_) return;
      } else if (b <= 0xEF) {
        cell.Volume = static_cast<uint8_t>(b - 0xE0);
      }
      // 0xF0..0xFF are skipped.
    }
  }

  // Two head bytes hold loop and length times 4, then come 4 bytes per tick: 8 and 24 mean loop 2
  // and 6 ticks. If the head lies outside the file, no sample is created.
  void BuildSample(int s) {
    const std::optional<uint16_t> offset = file_.Word(kSamplesOffset + 2 * (s - 1));
    if (!offset || !file_.Has(*offset, 2)) return;
    const int loop = file_.At(*offset) / 4;
    const int declared = file_.At(*offset + 1) / 4;
    auto sample = std::make_unique<TSample>();
    int length = 0;
    for (; length < declared; ++length) {
      const size_t at = *offset + 2 + 4 * static_cast<size_t>(length);
      if (!file_.Has(at, 4)) break;
      const uint8_t b0 = file_.At(at), b1 = file_.At(at + 1);
      TSampleTick& t = sample->Items[length];
      t.ToneShift = static_cast<int16_t>(file_.At(at + 2) | file_.At(at + 3) << 8);
      t.Amplitude = b0 & 15;
      t.EnvelopeOn = (b1 & 0x80) != 0;
      t.ToneOn = (b1 & 0x20) == 0;
      t.NoiseOn = (b1 & 0x40) == 0;
      // Sign-extends five bits: 0x0F stays 15, 0x10 becomes -16 and 0x1F becomes -1.
      if (t.NoiseOn) t.EnvNoiseShift = static_cast<int8_t>(((b1 & 0x1F) ^ 0x10) - 0x10);
    }
    // A sample of no ticks becomes one silent tick: the player needs at least one.
    sample->Length = static_cast<uint8_t>(std::max(length, 1));
    sample->Loop = static_cast<uint8_t>(std::min(loop, sample->Length - 1));
    module_.Samples[s] = std::move(sample);
  }

  // Unlike in samples, loop and length are plain counts here, with one signed byte per entry.
  void BuildOrnament(int o) {
    const std::optional<uint16_t> offset = file_.Word(kOrnamentsOffset + 2 * (o - 1));
    if (!offset || !file_.Has(*offset, 2)) return;
    const int loop = file_.At(*offset);
    const int declared = file_.At(*offset + 1);
    auto ornament = std::make_unique<TOrnament>();
    int length = 0;
    for (; length < declared; ++length) {
      const std::optional<uint8_t> v = file_.Byte(*offset + 2 + static_cast<size_t>(length));
      if (!v) break;
      ornament->Items[length] = static_cast<int8_t>(*v);
    }
    ornament->Length = std::max(length, 1);
    ornament->Loop = std::min(loop, ornament->Length - 1);
    module_.Ornaments[o] = std::move(ornament);
  }

 private:
  const FileBytes& file_;
  TModule& module_;
  const bool mode16_;
  std::bitset<43> decoded_;  // position bytes 0..255 name patterns 0..42
  std::bitset<kSampleCount + 1> usedSamples_;
  std::bitset<kOrnamentCount + 1> usedOrnaments_;
  int lastShape_ = 15;
  uint8_t lastPeriod_ = 0;
};

}  // namespace

bool ImportGTR(const uint8_t* image, size_t size, TModule& module) {
  const FileBytes file(image, size);
  // The unchecked reads in the constructor and in Run rest on this test; on failure the module is
  // left untouched.
  if (!file.Has(0, kHeaderSize)) return false;
  GtrConverter converter(file, module);
  converter.Run();
  return true;
}

}  // namespace nebrix
