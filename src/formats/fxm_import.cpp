#include "formats/fxm_import.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace nebrix {

namespace {

// Bounds that keep a hostile program from hanging or exhausting the converter. No real program
// comes near them: a few codes lie between two events, calls nest a few levels deep.
constexpr int kMaxCodesPerEvent = 16384;
constexpr size_t kMaxStackWords = 256;
constexpr int kMaxCodesPerTick = 256;  // amplitude and tone programs
constexpr size_t kMaxInstruments = 1024;
constexpr int kInstrumentTicks = 64;
constexpr int kMaxFXMOrnaments = 15;
constexpr int kOrnamentWithoutJump = 255;

// The FXM data inside the image; programs may read nothing else.
class FxmMemory {
 public:
  FxmMemory(const uint8_t* image, const TFXMSource& source)
      : image_(image),
        begin_(source.LoadAddress),
        end_(static_cast<uint32_t>(
            std::min<uint64_t>(kFXMImageSize, uint64_t{source.LoadAddress} + source.DataSize))) {}

  bool Byte(uint32_t address, uint8_t& v) const {
    if (address < begin_ || address >= end_) return false;
    v = image_[address];
    return true;
  }
  bool Word(uint32_t address, uint16_t& v) const {
    uint8_t lo, hi;
    if (!Byte(address, lo) || !Byte(address + 1, hi)) return false;
    v = static_cast<uint16_t>(lo | hi << 8);
    return true;
  }

 private:
  const uint8_t* image_;
  uint32_t begin_, end_;
};

bool ChannelStarts(const FxmMemory& mem, const TFXMSource& source,
                   std::array<uint16_t, 3>& starts) {
  for (int c = 0; c < 3; ++c)
    if (!mem.Word(uint32_t{source.LoadAddress} + 2 * c, starts[c])) return false;
  return true;
}

int DurationTicks(uint8_t d) {
  return d == 0 ? 256 : d;
}

// ---------------------------------------------------------------------------------------------
// Channel programs with the converter's byte meanings.

struct ProgramChannel {
  uint32_t pc = 0;
  std::vector<uint16_t> stack;
  uint8_t transposition = 0;
  uint8_t mixer = 8;
  int32_t amplitudeProgram = -1;
  int32_t toneProgram = -1;
  bool legatoMode = false;
  bool legatoActive = false;
  bool stopped = false;
};

struct ProgramEvent {
  bool rest = false;
  uint8_t code = 0;
  uint8_t duration = 0;  // the duration byte; 0 lasts 256 ticks
  uint8_t rawNote = 0;   // code + transposition - 1, 8-bit
  TFXMInstrument instrument;
};

class ProgramReader {
 public:
  ProgramReader(const FxmMemory& mem, uint8_t noiseMask) : mem_(mem), noiseMask_(noiseMask) {}

  uint8_t noise = 0;  // shared by the three channels

  // Reads codes up to the next event; false when the channel stops for good.
  bool NextEvent(ProgramChannel& ch, ProgramEvent& ev) {
    if (ch.stopped) return false;
    for (int codes = 0; codes < kMaxCodesPerEvent; ++codes) {
      const uint32_t at = ch.pc;
      uint8_t b, v;
      uint16_t w;
      if (!mem_.Byte(at, b)) return Stop(ch);
      if (b <= 0x7F) {
        if (!mem_.Byte(at + 1, v)) return Stop(ch);
        ch.pc = at + 2;
        ev.rest = b == 0;
        ev.code = b;
        ev.duration = v;
        ev.rawNote = static_cast<uint8_t>(b + ch.transposition - 1);
        ev.instrument = {ch.toneProgram, ch.amplitudeProgram, ch.mixer};
        return true;
      }
      switch (b) {
        case 0x80:
          if (!mem_.Word(at + 1, w)) return Stop(ch);
          ch.pc = w;
          break;
        case 0x81:
          if (!mem_.Word(at + 1, w) || !Push(ch, static_cast<uint16_t>(at + 3))) return Stop(ch);
          ch.pc = w;
          break;
        case 0x82:
          if (!mem_.Byte(at + 1, v) || !Push(ch, v) || !Push(ch, static_cast<uint16_t>(at + 2)))
            return Stop(ch);
          ch.pc = at + 2;
          break;
        case 0x83: {
          if (ch.stack.size() < 2) return Stop(ch);
          uint16_t& count = ch.stack[ch.stack.size() - 2];
          count = static_cast<uint16_t>(count - 1);
          if (count != 0) {
            ch.pc = ch.stack.back();
          } else {
            ch.stack.resize(ch.stack.size() - 2);
            ch.pc = at + 1;
          }
          break;
        }
        case 0x89:
          if (ch.stack.empty()) return Stop(ch);
          ch.pc = ch.stack.back();
          ch.stack.pop_back();
          break;
        case 0x8A:
        case 0x8B:
          ch.legatoMode = b == 0x8A;
          ch.legatoActive = false;
          ch.pc = at + 1;
          break;
        case 0x8C:
          ch.pc = at + 3;
          break;
        case 0x8F:
          if (!Push(ch, ch.transposition)) return Stop(ch);
          ch.pc = at + 1;
          break;
        case 0x90:
          if (ch.stack.empty()) return Stop(ch);
          ch.transposition = static_cast<uint8_t>(ch.stack.back());
          ch.stack.pop_back();
          ch.pc = at + 1;
          break;
        case 0x84:
        case 0x85:
        case 0x88:
        case 0x8D:
        case 0x8E:
          if (!mem_.Byte(at + 1, v)) return Stop(ch);
          if (b == 0x84) noise = v;
          if (b == 0x85) ch.mixer = v & 9;
          if (b == 0x88) ch.transposition = v;
          if (b == 0x8D) noise = static_cast<uint8_t>((noise + v) & noiseMask_);
          if (b == 0x8E) ch.transposition = static_cast<uint8_t>(ch.transposition + v);
          ch.pc = at + 2;
          break;
        case 0x86:
        case 0x87:
          if (!mem_.Word(at + 1, w)) return Stop(ch);
          (b == 0x86 ? ch.amplitudeProgram : ch.toneProgram) = w;
          ch.pc = at + 3;
          break;
        default:  // 0x91..0xFF
          ch.pc = at + 1;
          break;
      }
    }
    return Stop(ch);
  }

 private:
  static bool Stop(ProgramChannel& ch) {
    ch.stopped = true;
    return false;
  }
  static bool Push(ProgramChannel& ch, uint16_t v) {
    if (ch.stack.size() >= kMaxStackWords) return false;
    ch.stack.push_back(v);
    return true;
  }

  const FxmMemory& mem_;
  uint8_t noiseMask_;
};

// What decides a channel's further events in the scan.
struct ScanState {
  uint32_t pc = 0;
  std::vector<uint16_t> stack;
  uint8_t transposition = 0, mixer = 0;
  int32_t amplitudeProgram = 0, toneProgram = 0;
  bool operator==(const ScanState&) const = default;

  static ScanState Of(const ProgramChannel& ch) {
    return {ch.pc, ch.stack, ch.transposition, ch.mixer, ch.amplitudeProgram, ch.toneProgram};
  }
};

// ---------------------------------------------------------------------------------------------
// The length search: the programs with the simpler byte meanings of the tick simulation.

struct SimChannel {
  uint32_t pc = 0;
  std::vector<uint16_t> stack;
  bool jumped = false;    // the most recent event read took a jump
  bool repeated = false;  // ... or ended a repeat by jumping back
  uint32_t target = 0;    // where that jump went (for a repeat: its 0x82 code)
  int64_t nextRead = 0;   // the tick at which the channel reads again
};

// Reads codes up to the next event and returns its duration in ticks; 0 when the channel stops.
int SimNextEvent(const FxmMemory& mem, SimChannel& ch) {
  ch.jumped = ch.repeated = false;
  for (int codes = 0; codes < kMaxCodesPerEvent; ++codes) {
    const uint32_t at = ch.pc;
    uint8_t b, v;
    uint16_t w;
    if (!mem.Byte(at, b)) return 0;
    if (b <= 0x7F || b >= 0x8F) {
      if (!mem.Byte(at + 1, v)) return 0;
      ch.pc = at + 2;
      return DurationTicks(v);
    }
    switch (b) {
      case 0x80:
        if (!mem.Word(at + 1, w)) return 0;
        ch.pc = w;
        ch.jumped = true;
        ch.target = w;
        break;
      case 0x81:
        if (!mem.Word(at + 1, w) || ch.stack.size() >= kMaxStackWords) return 0;
        ch.stack.push_back(static_cast<uint16_t>(at + 3));
        ch.pc = w;
        break;
      case 0x82:
        if (!mem.Byte(at + 1, v) || ch.stack.size() + 2 > kMaxStackWords) return 0;
        ch.stack.push_back(v);
        ch.stack.push_back(static_cast<uint16_t>(at + 2));
        ch.pc = at + 2;
        break;
      case 0x83: {
        if (ch.stack.size() < 2) return 0;
        uint16_t& count = ch.stack[ch.stack.size() - 2];
        count = static_cast<uint16_t>(count - 1);
        if (count != 0) {
          ch.pc = ch.stack.back();
          ch.repeated = true;
          ch.target = static_cast<uint16_t>(ch.pc - 2);
        } else {
          ch.stack.resize(ch.stack.size() - 2);
          ch.pc = at + 1;
        }
        break;
      }
      case 0x89:
        if (ch.stack.empty()) return 0;
        ch.pc = ch.stack.back();
        ch.stack.pop_back();
        break;
      case 0x86:
      case 0x87:
      case 0x8C:
        ch.pc = at + 3;
        break;
      case 0x8A:
      case 0x8B:
        ch.pc = at + 1;
        break;
      default:  // 0x84, 0x85, 0x88, 0x8D, 0x8E
        ch.pc = at + 2;
        break;
    }
  }
  return 0;
}

// The state of the simulation after a reading tick, with times counted from that tick. The
// simulation is deterministic, so a state met again repeats everything after it.
struct SimState {
  struct Channel {
    uint32_t pc;
    std::vector<uint16_t> stack;
    bool jumped, repeated;
    uint32_t target;
    int64_t wait;
    bool operator==(const Channel&) const = default;
  };
  std::array<Channel, 3> chans;
  bool operator==(const SimState&) const = default;

  void Take(const std::array<SimChannel, 3>& ch, int64_t t) {
    for (int c = 0; c < 3; ++c)
      chans[c] = {ch[c].pc,       ch[c].stack,  ch[c].jumped,
                  ch[c].repeated, ch[c].target, ch[c].nextRead - t};
  }
};

struct FoundLength {
  int32_t length = 0;
  int32_t loop = 0;
};

uint64_t PlaceKey(uint32_t a, uint32_t b, uint32_t c) {
  return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32;
}

// Runs the three programs from their start. Whenever every channel's most recent event took a
// jump or repeated, and at least one jumped, the loop is the first tick at whose start all three
// channels begin reading at the places they jumped to. Run again from the start, that search
// would end where the same jumps (to the same places) happen again, which is at the latest the
// current tick; so the ticks are remembered once, on the way, instead of being simulated again
// for every attempt, and a set of places already searched for is not searched for again.
//
// Once the simulation comes back to a state it was in (found by Brent's method), every later
// attempt repeats one that failed, so the search gives up at once instead of running on to the
// tick limit: the answer is the same, only sooner.
std::optional<FoundLength> FindLength(const FxmMemory& mem, const std::array<uint16_t, 3>& starts) {
  std::array<SimChannel, 3> ch{};
  for (int c = 0; c < 3; ++c) ch[c].pc = starts[c];
  std::unordered_map<uint64_t, int32_t> firstTickAt;  // places of all three -> first tick
  std::unordered_set<uint64_t> searched;              // jump targets already searched for
  SimState saved, now;
  int64_t power = 1, steps = 0;
  saved.Take(ch, 0);
  for (;;) {
    const int64_t t = std::min({ch[0].nextRead, ch[1].nextRead, ch[2].nextRead});
    if (t >= kFXMLengthSearchTicks) return std::nullopt;
    const bool allRead = ch[0].nextRead == t && ch[1].nextRead == t && ch[2].nextRead == t;
    if (allRead)
      firstTickAt.emplace(PlaceKey(ch[0].pc, ch[1].pc, ch[2].pc), static_cast<int32_t>(t));
    for (SimChannel& c : ch) {
      if (c.nextRead != t) continue;
      const int d = SimNextEvent(mem, c);
      if (d == 0) return std::nullopt;  // a stopped channel never jumps again
      c.nextRead = t + d;
    }
    bool every = true, any = false;
    for (const SimChannel& c : ch) {
      every = every && (c.jumped || c.repeated);
      any = any || c.jumped;
    }
    if (every && any) {
      const uint64_t targets = PlaceKey(ch[0].target, ch[1].target, ch[2].target);
      if (searched.insert(targets).second) {
        const auto found = firstTickAt.find(targets);
        if (found != firstTickAt.end() && found->second < t)
          return FoundLength{static_cast<int32_t>(t), found->second};
      }
    }
    now.Take(ch, t);
    if (now == saved) return std::nullopt;
    if (++steps == power) {
      saved = now;
      power *= 2;
      steps = 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Instruments: the amplitude and tone programs run for 64 ticks.

class AmplitudeProgram {
 public:
  AmplitudeProgram(const FxmMemory& mem, int32_t address)
      : mem_(mem), present_(address >= 0), pc_(static_cast<uint32_t>(std::max(address, 0))) {}

  // One tick: the place the program stands at its start (a held amplitude stands at its code),
  // the jump targets taken, and the amplitude.
  int Tick(uint32_t& place, std::vector<uint32_t>& jumps) {
    place = pc_;
    if (!present_ || broken_) return 0;
    if (holdLeft_ > 0) {
      if (--holdLeft_ == 0) pc_ += 2;
      return value_;
    }
    if (forever_) return value_;
    for (int codes = 0; codes < kMaxCodesPerTick; ++codes) {
      uint8_t b, n;
      uint16_t w;
      if (!mem_.Byte(pc_, b)) break;
      if (b == 0x80) {
        if (!mem_.Word(pc_ + 1, w)) break;
        jumps.push_back(w);
        pc_ = w;
        continue;
      }
      if (b < 30) {
        if (!mem_.Byte(pc_ + 1, n)) break;
        value_ = b;
        if (n == 0)
          forever_ = true;
        else if (n == 1)
          pc_ += 2;
        else
          holdLeft_ = n - 1;
        return value_;
      }
      ++pc_;
      return b - 50;
    }
    broken_ = true;
    return 0;
  }

 private:
  const FxmMemory& mem_;
  bool present_;
  uint32_t pc_;
  bool broken_ = false;
  bool forever_ = false;
  int holdLeft_ = 0;
  int value_ = 0;
};

class ToneProgram {
 public:
  ToneProgram(const FxmMemory& mem, int32_t address)
      : mem_(mem), present_(address >= 0), pc_(static_cast<uint32_t>(std::max(address, 0))) {}

  void Tick(uint32_t& place, std::vector<uint32_t>& jumps, uint8_t& mixer, int& ornament,
            int& toneShift) {
    place = pc_;
    ornament = toneShift = 0;
    if (!present_ || broken_) return;
    for (int codes = 0; codes < kMaxCodesPerTick; ++codes) {
      uint8_t b;
      uint16_t w;
      if (!mem_.Byte(pc_, b)) break;
      if (b == 0x80) {
        if (!mem_.Word(pc_ + 1, w)) break;
        jumps.push_back(w);
        pc_ = w;
        continue;
      }
      ++pc_;
      if (b == 0x82) {
        relative_ = true;
      } else if (b == 0x83) {
        relative_ = false;
      } else if (b == 0x84) {
        mixer ^= 9;
      } else {
        const int8_t v = static_cast<int8_t>(b);
        // The running offset is a signed byte, as on the machine the programs come from.
        if (relative_) offset_ = static_cast<int8_t>(offset_ + v);
        ornament = offset_;
        if (!relative_) toneShift = v;
        return;
      }
    }
    broken_ = true;
  }

 private:
  const FxmMemory& mem_;
  bool present_;
  uint32_t pc_;
  bool broken_ = false;
  bool relative_ = false;
  int8_t offset_ = 0;
};

// Length and loop of a program run from the ticks it jumped in: the length is the last tick
// with a jump (or withoutJump), the loop the latest jump's match among the earlier ticks.
struct LoopFinder {
  std::array<uint32_t, kInstrumentTicks> places{};
  int lastJump = -1;
  int loop = -1;

  void Record(int t, uint32_t place, const std::vector<uint32_t>& jumps) {
    places[t] = place;
    if (jumps.empty()) return;
    lastJump = t;
    for (uint32_t target : jumps)
      for (int u = 0; u < t; ++u)
        if (places[u] == target) {
          loop = u;
          break;
        }
  }
  // A length of 0 (the only jump on the first tick) is kept at one tick.
  int Length(int withoutJump) const { return lastJump < 0 ? withoutJump : std::max(lastJump, 1); }
};

struct InstrumentNumbers {
  int sample = 0;
  int ornament = 0;
};

class InstrumentBuilder {
 public:
  InstrumentBuilder(const FxmMemory& mem, TModule& module) : mem_(mem), module_(module) {}

  InstrumentNumbers Build(const TFXMInstrument& instrument) {
    AmplitudeProgram amplitude(mem_, instrument.AmplitudeProgram);
    ToneProgram tone(mem_, instrument.ToneProgram);
    LoopFinder sampleLoop, ornamentLoop;
    TSample sample;
    TOrnament ornament;
    uint8_t mixer = instrument.Mixer;
    std::vector<uint32_t> jumps;
    for (int t = 0; t < kInstrumentTicks; ++t) {
      uint32_t place;
      jumps.clear();
      const int a = amplitude.Tick(place, jumps);
      sampleLoop.Record(t, place, jumps);
      jumps.clear();
      int offset, shift;
      tone.Tick(place, jumps, mixer, offset, shift);
      ornamentLoop.Record(t, place, jumps);

      TSampleTick& tick = sample.Items[t];
      tick.ToneAccumulate = true;
      // The chip takes amplitudes 0..15; a program value beyond that is held at the limit.
      tick.Amplitude = static_cast<uint8_t>(std::clamp(a, 0, 15));
      tick.ToneShift = static_cast<int16_t>(shift);
      tick.ToneOn = (mixer & 1) == 0;
      tick.NoiseOn = (mixer & 8) == 0;
      ornament.Items[t] = static_cast<int8_t>(offset);
    }

    sample.Length = static_cast<uint8_t>(sampleLoop.Length(kInstrumentTicks));
    for (int i = sample.Length; i < kMaxSampleLength; ++i) sample.Items[i] = TSampleTick{};
    if (sampleLoop.loop >= 0) {
      sample.Loop = static_cast<uint8_t>(sampleLoop.loop);
    } else {
      sample.Loop = static_cast<uint8_t>(sample.Length - 1);
      sample.Items[sample.Loop].ToneAccumulate = false;
    }
    ornament.Length = ornamentLoop.Length(kOrnamentWithoutJump);
    ornament.Loop = ornamentLoop.loop >= 0 ? ornamentLoop.loop : ornament.Length - 1;
    // Ticks after the 64 run have no values.
    for (int i = kInstrumentTicks; i < kMaxOrnamentLength; ++i) ornament.Items[i] = 0;

    return {SampleNumber(sample), OrnamentNumber(ornament)};
  }

 private:
  int SampleNumber(const TSample& s) {
    for (int n = 1; n <= samples_; ++n) {
      const TSample& o = *module_.Samples[n];
      if (o.Length != s.Length || o.Loop != s.Loop) continue;
      bool same = true;
      for (int i = 0; i < s.Length && same; ++i) {
        const TSampleTick &a = o.Items[i], &b = s.Items[i];
        same = a.ToneShift == b.ToneShift && a.Amplitude == b.Amplitude && a.ToneOn == b.ToneOn &&
               a.NoiseOn == b.NoiseOn;
      }
      if (same) return n;
    }
    if (samples_ >= kMaxSamples) return 0;
    module_.Samples[++samples_] = std::make_unique<TSample>(s);
    return samples_;
  }

  int OrnamentNumber(const TOrnament& o) {
    if (std::all_of(o.Items.begin(), o.Items.begin() + o.Length, [](int8_t v) { return v == 0; }))
      return 0;
    for (int n = 1; n <= ornaments_; ++n) {
      const TOrnament& e = *module_.Ornaments[n];
      if (e.Length == o.Length && e.Loop == o.Loop &&
          std::equal(o.Items.begin(), o.Items.begin() + o.Length, e.Items.begin()))
        return n;
    }
    if (ornaments_ >= kMaxFXMOrnaments) return 0;
    module_.Ornaments[++ornaments_] = std::make_unique<TOrnament>(o);
    return ornaments_;
  }

  const FxmMemory& mem_;
  TModule& module_;
  int samples_ = 0;
  int ornaments_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Ticks to lines.

struct TickRecord {
  std::array<TChannelLine, 3> cells{};
  uint8_t noise = 0;

  bool StartsLine(uint8_t lineNoise) const {
    if (noise != lineNoise) return true;
    for (const TChannelLine& c : cells)
      if (c.Note != kNoNote || c.Envelope == 15 || c.Ornament != 0) return true;
    return false;
  }
};

struct ChannelMemory {
  std::optional<int> lastNote;
  int sample = -1;  // current sample and ornament; -1 = unset
  int ornament = -1;
  int counter = 1;
};

class LineWriter {
 public:
  LineWriter(TModule& module, const TFXMParams& params) : module_(module), params_(params) {}

  bool Full() const { return full_; }

  // Splits a buffer of ticks into lines; first is the tick number of buffer[0].
  void Write(const std::vector<TickRecord>& buffer, size_t count, int64_t first) {
    const int t = params_.Tempo;
    size_t i = 0;
    while (i < count && !full_) {
      size_t j = i + 1;
      while (j < count && !buffer[j].StartsLine(buffer[i].noise)) ++j;
      int left = static_cast<int>(j - i);
      while (left > 0 && !full_) {
        const int duration = left < t ? left : (left % t == 0 ? t : left % t);
        Line(buffer[i], duration, first + static_cast<int64_t>(i));
        i += static_cast<size_t>(duration);
        left -= duration;
      }
    }
  }

  void Finish() {
    if (current_ >= 0) module_.Patterns[current_]->Length = lines_;
    module_.Positions.Length = patterns_;
    for (int p = 0; p < patterns_; ++p) module_.Positions.Value[p] = p;
  }

 private:
  void Line(const TickRecord& tick, int duration, int64_t start) {
    const bool loopLine = params_.LoopTick != 0 && start == params_.LoopTick;
    if (current_ < 0 || lines_ == params_.PatternSize || (loopLine && lines_ > 0)) {
      if (current_ >= 0) module_.Patterns[current_]->Length = lines_;
      if (patterns_ == kMaxPatterns) {
        full_ = true;
        return;
      }
      current_ = patterns_++;
      ValidatePattern(module_, current_);
      lines_ = 0;
      // The loop starts this pattern, also when the line would have started it anyway.
      if (loopLine) module_.Positions.Loop = current_;
    }
    TPatternLine& row = module_.Patterns[current_]->Items[lines_];
    row.Noise = tick.noise;
    row.Envelope = 0;
    row.Channel = tick.cells;
    if (lines_ == 0 || duration != lastDuration_) {
      row.Channel[0].Command = 11;
      row.Channel[0].Delay = 0;
      row.Channel[0].Parameter = static_cast<uint8_t>(duration);
    }
    lastDuration_ = duration;
    ++lines_;
  }

  TModule& module_;
  const TFXMParams& params_;
  int current_ = -1;
  int lines_ = 0;
  int patterns_ = 0;
  int lastDuration_ = -1;
  bool full_ = false;
};

}  // namespace

bool ReadFXMFile(const uint8_t* file, size_t fileSize, uint8_t* image, TFXMSource& source) {
  if (fileSize < 6) return false;
  source = TFXMSource{};
  source.LoadAddress = static_cast<uint16_t>(file[4] | file[5] << 8);
  const size_t room = kFXMImageSize - source.LoadAddress;
  const size_t count = std::min(fileSize - 6, room);
  std::memcpy(image + source.LoadAddress, file + 6, count);
  source.DataSize = static_cast<uint32_t>(count);
  return true;
}

bool FXMParamsValid(const TFXMParams& p) {
  const bool mask = p.NoiseMask == 0 || p.NoiseMask == 1 || p.NoiseMask == 3 || p.NoiseMask == 7 ||
                    p.NoiseMask == 15 || p.NoiseMask == 31;
  return p.Length >= 1 && p.Length <= kFXMMaxLength && p.LoopTick >= 0 && p.LoopTick < p.Length &&
         p.Tempo >= 1 && p.Tempo <= 255 && p.PatternSize >= 1 &&
         p.PatternSize <= kMaxPatternLength && p.GlobalTranspose >= -95 &&
         p.GlobalTranspose <= 95 && mask;
}

TFXMParams TFXMProposal::Params(int32_t lengthIfNone, int32_t loopIfNone) const {
  TFXMParams p;
  p.Length = Length.value_or(lengthIfNone);
  p.LoopTick = LoopTick.value_or(loopIfNone);
  p.Tempo = Tempo;
  p.PatternSize = PatternSize;
  p.GlobalTranspose = GlobalTranspose;
  p.NoiseMask = NoiseMask;
  return p;
}

std::optional<TFXMProposal> ProposeFXMParams(const uint8_t* image, const TFXMSource& source) {
  const FxmMemory mem(image, source);
  std::array<uint16_t, 3> starts;
  if (!ChannelStarts(mem, source, starts)) return std::nullopt;

  TFXMProposal proposal;
  proposal.NoiseMask = source.NoiseMask;
  int64_t events = kFXMScanWithoutLength;
  if (source.Length > 0) {
    proposal.Length = source.Length;
    proposal.LoopTick = 0;
    events = source.Length;
  } else if (const std::optional<FoundLength> found = FindLength(mem, starts)) {
    proposal.Length = found->length;
    proposal.LoopTick = found->loop;
    events = found->length;
  }
  // No conversion runs longer than the longest valid length.
  events = std::min<int64_t>(events, kFXMMaxLength);

  std::array<int64_t, 256> durations{};
  bool noteAtZero = false;
  proposal.Instruments.push_back(TFXMInstrument{});
  std::map<TFXMInstrument, size_t> seen{{TFXMInstrument{}, 0}};
  ProgramReader reader(mem, source.NoiseMask);
  for (int c = 0; c < 3; ++c) {
    ProgramChannel ch;
    ch.pc = starts[c];
    ProgramEvent ev;
    // Once the channel's program state repeats, so do its events: the rest of the count is
    // made from the stretch between the two (found by Brent's method).
    std::vector<uint8_t> read;  // duration bytes of the events read
    ScanState saved = ScanState::Of(ch), now;
    int64_t power = 1, steps = 0, savedAt = -1;
    for (int64_t e = 0; e < events && reader.NextEvent(ch, ev); ++e) {
      read.push_back(ev.duration);
      if (!ev.rest && ev.code + static_cast<int8_t>(ch.transposition) - 1 == 0) noteAtZero = true;
      if (seen.size() < kMaxInstruments && seen.emplace(ev.instrument, seen.size()).second)
        proposal.Instruments.push_back(ev.instrument);
      now = ScanState::Of(ch);
      if (now == saved) {
        const int64_t cycle = e - savedAt, left = events - 1 - e;
        for (int64_t k = 0; k < cycle; ++k) {
          const uint8_t d = read[static_cast<size_t>(savedAt + 1 + k)];
          durations[d] += left / cycle + (k < left % cycle ? 1 : 0);
        }
        break;
      }
      if (++steps == power) {
        saved = now;
        savedAt = e;
        power *= 2;
        steps = 0;
      }
    }
    for (uint8_t d : read) ++durations[d];
  }
  durations[0] = 0;  // a duration byte of 0 is not counted
  int tempo = 1;
  for (int d = 2; d <= 255; ++d)
    if (durations[d] > durations[tempo]) tempo = d;
  proposal.Tempo = tempo;
  proposal.GlobalTranspose = noteAtZero ? 0 : -1;
  return proposal;
}

bool ConvertFXM(const uint8_t* image, const TFXMSource& source, const TFXMProposal& proposal,
                const TFXMParams& params, TModule& module) {
  if (!FXMParamsValid(params)) return false;
  const FxmMemory mem(image, source);
  std::array<uint16_t, 3> starts;
  if (!ChannelStarts(mem, source, starts)) return false;

  module.Title = source.Title;
  module.Author = source.Author;
  module.NoteTable = 1;
  module.Speed = static_cast<uint8_t>(params.Tempo);
  module.Positions.Loop = 0;

  // Instrument 0 (no programs) has neither sample nor ornament.
  std::map<TFXMInstrument, InstrumentNumbers> instruments;
  InstrumentBuilder builder(mem, module);
  for (size_t k = 0; k < proposal.Instruments.size(); ++k) {
    const TFXMInstrument& in = proposal.Instruments[k];
    if (instruments.count(in)) continue;
    instruments.emplace(in, k == 0 ? InstrumentNumbers{} : builder.Build(in));
  }

  std::array<ProgramChannel, 3> chans{};
  std::array<ChannelMemory, 3> memory{};
  for (int c = 0; c < 3; ++c) chans[c].pc = starts[c];
  ProgramReader reader(mem, static_cast<uint8_t>(params.NoiseMask));
  LineWriter writer(module, params);
  const size_t bufferTicks = static_cast<size_t>(params.Tempo) * params.PatternSize;
  std::vector<TickRecord> buffer(bufferTicks);

  for (int64_t done = 0; done < params.Length && !writer.Full();) {
    const size_t count = static_cast<size_t>(std::min<int64_t>(bufferTicks, params.Length - done));
    for (size_t k = 0; k < count; ++k) {
      TickRecord& tick = buffer[k];
      tick = TickRecord{};
      for (int c = 0; c < 3; ++c) {
        ChannelMemory& cm = memory[c];
        ProgramChannel& ch = chans[c];
        if (ch.stopped || --cm.counter != 0) continue;
        ProgramEvent ev;
        if (!reader.NextEvent(ch, ev)) continue;
        cm.counter = DurationTicks(ev.duration);

        TChannelLine& cell = tick.cells[c];
        int note = kSoundOff;
        if (!ev.rest) {
          note = static_cast<int8_t>(
              static_cast<uint8_t>((ev.rawNote + params.GlobalTranspose) & 0xFF));
          note = std::clamp(note, 0, kMaxNote);
        }
        if (!(ch.legatoActive && !ev.rest && cm.lastNote == note))
          cell.Note = static_cast<int8_t>(note);
        cm.lastNote = note;
        if (!ch.legatoActive && ch.legatoMode) ch.legatoActive = true;

        const auto found = instruments.find(ev.instrument);
        if (found == instruments.end()) continue;
        if (found->second.sample != cm.sample) {
          cm.sample = found->second.sample;
          cell.Sample = static_cast<uint8_t>(cm.sample);
          cell.Note = static_cast<int8_t>(note);
        }
        if (found->second.ornament != cm.ornament) {
          cm.ornament = found->second.ornament;
          cell.Ornament = static_cast<uint8_t>(cm.ornament);
          if (cm.ornament == 0) cell.Envelope = 15;
        }
      }
      tick.noise = reader.noise & 31;
    }
    writer.Write(buffer, count, done);
    done += static_cast<int64_t>(count);
  }
  writer.Finish();
  return true;
}

}  // namespace nebrix
