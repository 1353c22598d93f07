/*
 * Turns a module into a PT3 byte image by filling one 64K buffer from front to back: header,
 * positions, pattern table, event streams, samples, ornaments. Run drives it: every used pattern
 * first becomes three channel streams held outside the image, since their offsets are known only
 * once the size of the pattern table is. Compiling the streams also marks the samples and
 * ornaments they select, so those can be laid out only afterwards. A slide simulation per channel
 * carries over from one pattern to the next, because portamento distances depend on what was
 * played before. When a part does not fit, an exception ends the compile.
 */
#include "formats/pt3_writer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

#include "model/note_tables.h"

namespace nebrix {
namespace {

constexpr size_t kImageSize = 65536;
constexpr size_t kHeaderSize = 201;
constexpr size_t kTitleOffset = 30;
constexpr size_t kAuthorOffset = 66;
constexpr size_t kTextLength = 32;
constexpr size_t kSamplesOffset = 105;
constexpr size_t kOrnamentsOffset = 169;
constexpr int kFileOrnaments = 15;

// Offsets past which the parts of the image may not end (exclusive end positions).
constexpr size_t kStreamsEnd = 65533;
constexpr size_t kLastSampleOffset = 65530;
constexpr size_t kSamplesEnd = 65533;
constexpr size_t kLastOrnamentOffset = 65533;
constexpr size_t kOrnamentsEnd = 65536;

constexpr char kNebrixHeader[] = "Nebrix Tracker II 1.0 module: ";
constexpr char kProTrackerHeader[] = "ProTracker 3.6 compilation of ";

// Thrown before the part that does not fit is written; CompilePT3 turns it into the size limit
// message with no image.
struct SizeLimit {};

// A cell with every field brought into the module's ranges.
struct Cell {
  int note;  // 0..95, kNoNote or kSoundOff
  int sample;
  int ornament;
  int volume;
  int envelope;
  int command;
  int delay;
  int parameter;

  bool HasNote() const { return note >= 0; }
  bool NoNote() const { return note == kNoNote; }
  bool SoundOff() const { return note == kSoundOff; }
};

// A note out of range becomes an empty line rather than the nearest note. Ornament, command, delay
// and parameter pass through unchanged; ornaments above 15 are dealt with in CompileChannel, which
// has to report them.
Cell Normalise(const TChannelLine& c) {
  Cell r;
  r.note = c.Note >= 0 && c.Note <= kMaxNote ? c.Note : c.Note == kSoundOff ? kSoundOff : kNoNote;
  r.sample = std::min<int>(c.Sample, kMaxSamples);
  r.ornament = c.Ornament;
  r.volume = std::min<int>(c.Volume, 15);
  r.envelope = std::min<int>(c.Envelope, 15);
  r.command = c.Command;
  r.delay = c.Delay;
  r.parameter = c.Parameter;
  return r;
}

// The portamento limit is worked out by following every channel's slides through the compiled
// lines: delay D (positive for a glissando, negative for a portamento, 0 for none), counter C,
// step S, accumulated tone offset T and the last note played L.
struct SlideSim {
  int d = 0;
  int c = 0;
  int s = 0;
  // Holds the last note's tone minus the tone now sounding, so a rising step lowers it. During a
  // portamento this is the distance still to go.
  int t = 0;
  int l = 0;

  // Call once for every line played, including the line that starts the slide. A portamento ends
  // as soon as T reaches or passes zero: distance 10, step 4 and delay 1 give 6, 2, -2, so the
  // third line clears D and T. A glissando has no target and runs until another event replaces it.
  void AdvanceLine() {
    if (d == 0) return;
    if (--c != 0) return;
    c = std::abs(d);
    t -= s;
    if (d < 0 && ((t >= 0 && s < 0) || (t <= 0 && s >= 0))) {
      d = 0;
      t = 0;
    }
  }
};

class Compiler {
 public:
  explicit Compiler(const TModule& module) : m_(module) {}

  // Can run only once per Compiler, as it moves the image out.
  TPT3CompileResult Run();

 private:
  using Stream = std::vector<uint8_t>;

  void WriteHeader(int count);
  Stream CompileChannel(const TPattern& pat, int c, SlideSim& sim);
  int AddStream(Stream s);
  void Put(size_t offset, uint8_t b) { image_[offset] = b; }
  void PutWord(size_t offset, size_t w) {
    image_[offset] = static_cast<uint8_t>(w & 0xFF);
    image_[offset + 1] = static_cast<uint8_t>((w >> 8) & 0xFF);
  }
  void LayOutSample(int s, size_t& at);
  void LayOutOrnament(int o, size_t& at);

  const TModule& m_;
  // Zero filled, so a sample or ornament that is not laid out keeps pointer 0, which ReadSamples
  // and ReadOrnaments take as absent.
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kImageSize, 0);
  std::vector<Stream> streams_;
  std::array<bool, kMaxSamples + 1> sampleUsed_{};
  std::array<bool, kFileOrnaments + 1> ornamentUsed_{};
  bool ornamentsAbove15_ = false;
};

void Compiler::WriteHeader(int count) {
  const bool nebrix = m_.NebrixModuleHeader && m_.FeaturesLevel == 1;
  // Both texts are exactly 30 characters, so the copy leaves out the terminator and stops where
  // the title begins. Index 13 is the digit after "ProTracker 3.", changed below for levels 0 and
  // 2.
  std::memcpy(image_.data(), nebrix ? kNebrixHeader : kProTrackerHeader, 30);
  if (!nebrix) {
    if (m_.FeaturesLevel == 0) Put(13, '5');
    if (m_.FeaturesLevel == 2) Put(13, '7');
  }
  // Must come before the texts are copied in, as it supplies their padding. It also sets byte 98
  // to a space, which the reader takes as "no Turbo Sound pair"; another value there in a 3.7
  // image would be read as a split number.
  std::fill(image_.begin() + kTitleOffset, image_.begin() + 99, ' ');
  std::memcpy(image_.data() + kTitleOffset, m_.Title.data(),
              std::min(m_.Title.size(), kTextLength));
  std::memcpy(image_.data() + 62, " by ", 4);
  std::memcpy(image_.data() + kAuthorOffset, m_.Author.data(),
              std::min(m_.Author.size(), kTextLength));
  Put(99, m_.NoteTable);
  Put(100, m_.Speed);
  Put(101, static_cast<uint8_t>(count & 0xFF));
  Put(102, static_cast<uint8_t>(m_.Positions.Loop & 0xFF));
  // The table follows the end mark: with 3 positions the list fills 201..203, the mark is at 204
  // and the table starts at 205. Run computes the same offset again, so the two must change
  // together.
  PutWord(103, count + kHeaderSize + 1);
  Put(kHeaderSize + count, 255);
}

// Equal streams are stored once and shared by any channels and patterns. The result is an index,
// which Run turns into an offset once the streams are placed.
int Compiler::AddStream(Stream s) {
  for (size_t i = 0; i < streams_.size(); ++i)
    if (streams_[i] == s) return static_cast<int>(i);
  streams_.push_back(std::move(s));
  return static_cast<int>(streams_.size() - 1);
}

// Writes one event per group of lines. The order within an event is fixed by the format: settings,
// command prefix and line count come first, the note or empty-line byte closes the group, and the
// command's parameters follow it, as DecodeGroup reads them. sim must hold the channel's state at
// the end of the pattern compiled before.
Compiler::Stream Compiler::CompileChannel(const TPattern& pat, int c, SlideSim& sim) {
  Stream out;
  auto emit = [&out](int b) { out.push_back(static_cast<uint8_t>(b & 0xFF)); };
  auto emitWord = [&](int w) {
    emit(w);
    emit(w >> 8);
  };

  // What the player already holds at this point of the channel; -1 = not known.
  int lastSample = -1;
  // These start unknown in every pattern, because a pattern is compiled once but may be played
  // after different ones. Noise is the exception: it starts at 0, as it does in DecodePattern.
  int lastOrnament = -1;
  int envelopeState = -1;  // 1 on, 0 off
  int lastVolume = -1;
  int lastSkip = -1;
  int lastNoise = 0;

  const int length = std::clamp<int>(pat.Length, 0, kMaxPatternLength);
  int i = 0;
  while (i < length) {
    const TPatternLine& line = pat.Items[i];
    const Cell cell = Normalise(line.Channel[c]);
    const int noise = std::min<int>(line.Noise, 31);
    const bool hasEnvelope = cell.envelope != 0;
    const int period = line.Envelope;

    // Ornament change K and sample change P.
    bool k = (hasEnvelope || cell.ornament != 0) &&
             (cell.ornament != lastOrnament || (lastOrnament != 0 && cell.NoNote()));
    int ornament = cell.ornament;
    // Ornament 0 counts as a change only beside an envelope value; without one it means the cell
    // names no ornament. On an empty line a nonzero ornament is written again even if it equals
    // the last.
    if (k) {
      if (ornament > kFileOrnaments) {
        ornament = kFileOrnaments;
        ornamentsAbove15_ = true;
      }
      ornamentUsed_[ornament] = true;
    }
    // A sample is written only with a note or a sound off. On an empty line it is dropped and
    // lastSample stays, so the next note still writes it.
    const bool p = !cell.NoNote() && cell.sample != 0 && cell.sample != lastSample;
    if (p) {
      sampleUsed_[cell.sample] = true;
      lastSample = cell.sample;
    }

    // The period goes high byte first, unlike emitWord. Envelope 15 means off and writes nothing
    // if the envelope is known to be off already.
    auto emitEnvelope = [&] {
      if (cell.envelope >= 1 && cell.envelope <= 14) {
        emit(0xB1 + cell.envelope);
        emit(period >> 8);
        emit(period);
      } else if (cell.envelope == 15 && envelopeState != 0) {
        emit(0xB0);
      }
    };

    // Codes that carry envelope and sample together take the sample number doubled; DecodeGroup
    // halves it. With the envelope going off, this takes two bytes instead of three. If it is
    // already off, the separate codes are used.
    bool combined = false;
    if (k && p && hasEnvelope) {
      if (cell.envelope <= 14) {
        emit(0x10 + cell.envelope);
        emit(period >> 8);
        emit(period);
        emit(cell.sample * 2);
        emit(0x40 + ornament);
        combined = true;
      } else if (envelopeState != 0) {
        emit(0xF0 + ornament);
        emit(cell.sample * 2);
        combined = true;
      }
    }
    if (!combined) {
      if (p) emit(0xD0 + cell.sample);
      if (k) emit(0x40 + ornament);
      emitEnvelope();
    }
    if (k) lastOrnament = ornament;
    if (hasEnvelope) envelopeState = cell.envelope <= 14 ? 1 : 0;

    if (cell.volume != 0 && cell.volume != lastVolume) {
      emit(0xC0 + cell.volume);
      lastVolume = cell.volume;
    }
    // Noise belongs to the whole line, yet only channel B's stream carries it.
    if (c == 1 && noise != lastNoise) {
      emit(0x20 + noise);
      lastNoise = noise;
    }

    // Special command prefix, with the slide it starts.
    const bool portamento =
        cell.command == 3 && (cell.HasNote() || (cell.NoNote() && m_.FeaturesLevel >= 1));
    // A portamento without a note needs features level 1 or higher, and a sound off never starts
    // one. A rejected portamento writes neither prefix nor parameters, so the same test guards
    // both switches.
    int portaDistance = 0;
    switch (cell.command) {
      case 1:
      case 2:
        emit(0x01);
        sim.d = sim.c = cell.delay;
        sim.s = cell.command == 1 ? cell.parameter : -cell.parameter;
        break;
      case 3:
        if (!portamento) break;
        emit(0x02);
        sim.d = -cell.delay;
        sim.c = cell.delay;
        // The distance runs from the tone now sounding to the new note. sim.l must still be the
        // previous note here: going from tone 400 to 300 with T at 0 gives -100, and T at -10 from
        // an earlier glissando gives -110. Without a note, the slide covers just what T holds.
        portaDistance = sim.t;
        if (cell.HasNote())
          portaDistance += NoteToTone(m_.NoteTable, cell.note) - NoteToTone(m_.NoteTable, sim.l);
        sim.s = portaDistance >= 0 ? cell.parameter : -cell.parameter;
        sim.t = portaDistance;
        break;
      case 4:
        emit(0x03);
        break;
      case 5:
        emit(0x04);
        break;
      case 6:
        emit(0x05);
        break;
      case 9:
      case 10:
        emit(0x08);
        break;
      case 11:
        // Tempo 0 is treated as no command; the switch after the note must leave its parameter out
        // under the same condition, or the stream would shift by a byte.
        if (cell.parameter != 0) emit(0x09);
        break;
      default:
        break;
    }
    // A sound off or a note without a slide command stops a running slide, before the simulation
    // advances over this event's lines. An empty line lets it go on.
    if (cell.SoundOff() || (cell.HasNote() && (cell.command < 1 || cell.command > 3))) {
      sim.d = 0;
      sim.t = 0;
      portaDistance = 0;
    }

    // The lines this event stands for: following lines that would change nothing are merged.
    int n = 0;
    // The simulation steps once for each line covered, merged ones too, so T is right when the
    // next event starts. On channel B a change of noise ends the merging, since only an event of
    // its own can carry it.
    for (;;) {
      sim.AdvanceLine();
      ++n;
      const int j = i + n;
      if (j >= length) break;
      const TPatternLine& nextLine = pat.Items[j];
      const Cell next = Normalise(nextLine.Channel[c]);
      const bool quiet = next.NoNote() &&
                         (next.command == 0 || (next.command == 11 && next.parameter == 0)) &&
                         next.volume == 0 &&
                         (next.envelope == 0 ||
                          (next.envelope == 15 && envelopeState == 0 && lastOrnament == 0)) &&
                         cell.ornament == 0 && next.ornament == 0 &&
                         (c != 1 || std::min<int>(nextLine.Noise, 31) == noise);
      if (!quiet) break;
    }
    // The player keeps the count until it changes: a note and three quiet lines write B1 04, and a
    // following event that also covers four lines writes no count.
    if (n != lastSkip) {
      emit(0xB1);
      emit(n);  // 256 lines are written as 0
      lastSkip = n;
    }

    if (cell.SoundOff()) {
      emit(0xC0);
    } else if (cell.NoNote()) {
      emit(0xD0);
    } else {
      emit(0x50 + cell.note);
      sim.l = cell.note;
    }

    switch (cell.command) {
      case 1:
      case 9:
        emit(cell.delay);
        emitWord(cell.parameter);
        break;
      case 2:
      case 10:
        emit(cell.delay);
        // A downward step is a negative 16-bit word, low byte first: parameter 5 is written as FB
        // FF.
        emitWord(-cell.parameter);
        break;
      case 3:
        if (!portamento) break;
        emit(cell.delay);
        emitWord(std::abs(portaDistance));
        emitWord(portaDistance >= 0 ? cell.parameter : -cell.parameter);
        break;
      case 4:
      case 5:
        emit(cell.parameter);
        break;
      case 6:
        emit(cell.parameter / 16);
        emit(cell.parameter % 16);
        break;
      case 11:
        if (cell.parameter != 0) emit(cell.parameter);
        break;
      default:
        break;
    }
    i += n;
  }
  // Ends the pattern; DecodePattern looks for this byte in channel A's stream only.
  emit(0x00);
  return out;
}

void Compiler::LayOutSample(int s, size_t& at) {
  const TSample* smp = m_.Samples[s].get();
  const int length = smp ? std::min<int>(smp->Length, kMaxSampleLength) : 1;
  // Two header bytes plus four per tick are checked before the pointer or any data is written; a
  // length of 5 needs 22 bytes. On return, at is the first free offset.
  if (at > kLastSampleOffset || at + 2 + 4 * static_cast<size_t>(length) > kSamplesEnd)
    throw SizeLimit{};
  PutWord(kSamplesOffset + 2 * s, at);
  if (!smp) {
    // Loop 0, length 1, one tick with the envelope, tone and noise off at amplitude 0.
    for (uint8_t b : {0x00, 0x01, 0x01, 0x90, 0x00, 0x00}) Put(at++, b);
    return;
  }
  Put(at++, smp->Loop);
  Put(at++, static_cast<uint8_t>(length));
  for (int k = 0; k < length; ++k) {
    const TSampleTick& t = smp->Items[k];
    // The reverse of DecodeTick. The shift is kept as five bits in two's complement, so -3 is
    // stored as 29 and read back as -3. The envelope, tone and noise bits are set when the source
    // is off.
    uint8_t b0 = static_cast<uint8_t>((t.EnvNoiseShift & 0x1F) << 1);
    if (!t.EnvelopeOn) b0 |= 0x01;
    if (t.AmplitudeSlideUp) b0 |= 0x40;
    if (t.AmplitudeSlide) b0 |= 0x80;
    uint8_t b1 = t.Amplitude & 0x0F;
    if (!t.ToneOn) b1 |= 0x10;
    if (t.EnvNoiseAccumulate) b1 |= 0x20;
    if (t.ToneAccumulate) b1 |= 0x40;
    if (!t.NoiseOn) b1 |= 0x80;
    Put(at++, b0);
    Put(at++, b1);
    PutWord(at, static_cast<uint16_t>(t.ToneShift));
    at += 2;
  }
}

void Compiler::LayOutOrnament(int o, size_t& at) {
  // Ornament 0 is always written as a single zero step, whatever the module holds in that slot.
  const TOrnament* orn = o == 0 ? nullptr : m_.Ornaments[o].get();
  const int length = orn ? std::clamp<int>(orn->Length, 0, kMaxOrnamentLength) : 1;
  if (at > kLastOrnamentOffset || at + 2 + static_cast<size_t>(length) > kOrnamentsEnd)
    throw SizeLimit{};
  PutWord(kOrnamentsOffset + 2 * o, at);
  Put(at++, orn ? static_cast<uint8_t>(orn->Loop & 0xFF) : 0);
  Put(at++, static_cast<uint8_t>(length));
  for (int k = 0; k < length; ++k) Put(at++, orn ? static_cast<uint8_t>(orn->Items[k]) : 0);
}

TPT3CompileResult Compiler::Run() {
  const TPositionList& positions = m_.Positions;
  const int count = std::clamp<int>(positions.Length, 0, kMaxPositions);
  WriteHeader(count);

  // New pattern numbers: the used ones from 0 in the order of their old numbers.
  std::map<int, int> newNumber;
  // The map sorts the old numbers and drops repeats: positions 7, 3, 7 make 3 the new 0 and 7 the
  // new 1, stored tripled as 3, 0, 3. The highest new number, 84, gives 252, which stays below the
  // end mark 255.
  for (int k = 0; k < count; ++k) newNumber[positions.Value[k]] = 0;
  if (newNumber.size() > kMaxPatterns) throw SizeLimit{};  // only reachable with bad numbers
  int next = 0;
  for (auto& [old, number] : newNumber) number = next++;
  for (int k = 0; k < count; ++k)
    Put(kHeaderSize + k, static_cast<uint8_t>(newNumber[positions.Value[k]] * 3));

  std::vector<std::array<int, 3>> table(newNumber.size());
  std::vector<bool> compiled(newNumber.size(), false);
  std::array<SlideSim, 3> sims{};
  // Patterns are compiled in the order they are first played, not by number, so that the slide
  // simulation follows the song. A repeated pattern keeps the distances worked out at its first
  // position.
  for (int k = 0; k < count; ++k) {
    const int old = positions.Value[k];
    const int number = newNumber[old];
    if (compiled[number]) continue;
    compiled[number] = true;
    const TPattern* pat = old >= 0 && old < kMaxPatterns ? m_.Patterns[old].get() : nullptr;
    if (!pat) {
      const int s = AddStream({0xB1, 64, 0xD0, 0x00});  // 64 silent lines
      table[number] = {s, s, s};
      continue;
    }
    for (int c = 0; c < 3; ++c) table[number][c] = AddStream(CompileChannel(*pat, c, sims[c]));
  }

  // Six bytes per pattern, one word for each channel, are left free here and filled after the
  // streams are placed.
  const size_t patternTable = count + kHeaderSize + 1;
  size_t at = patternTable + 6 * table.size();
  std::vector<size_t> streamOffset(streams_.size());
  for (size_t s = 0; s < streams_.size(); ++s) {
    if (at + streams_[s].size() > kStreamsEnd) throw SizeLimit{};
    streamOffset[s] = at;
    std::copy(streams_[s].begin(), streams_[s].end(), image_.begin() + at);
    at += streams_[s].size();
  }
  for (size_t p = 0; p < table.size(); ++p)
    for (int c = 0; c < 3; ++c) PutWord(patternTable + 6 * p + 2 * c, streamOffset[table[p][c]]);

  for (int s = 1; s <= kMaxSamples; ++s)
    if (sampleUsed_[s]) LayOutSample(s, at);
  // Written even if no event selects it, unlike the others.
  LayOutOrnament(0, at);
  for (int o = 1; o <= kFileOrnaments; ++o)
    if (ornamentUsed_[o]) LayOutOrnament(o, at);

  TPT3CompileResult result;
  // Cuts the buffer to the bytes used, so the size of the image is the compiled size.
  image_.resize(at);
  result.image = std::move(image_);
  if (ornamentsAbove15_) result.message = kPT3OrnamentsMessage;
  return result;
}

}  // namespace

TPT3CompileResult CompilePT3(const TModule& module) {
  try {
    return Compiler(module).Run();
  } catch (const SizeLimit&) {
    return TPT3CompileResult{{}, kPT3SizeLimitMessage};
  }
}

}  // namespace nebrix
