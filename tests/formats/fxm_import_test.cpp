#include "formats/fxm_import.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "formats/import_d_image.h"
#include "model/note_tables.h"
#include "support/load_through_file.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using importd::Hi;
using importd::Image;
using importd::Lo;
using test_support::MakeCell;

constexpr int kLoad = 0x8000;
constexpr int kA = 0x8010, kB = 0x8030, kC = 0x8040, kAmp = 0x8050;

// The three program addresses at the load address.
Image Program(int a = kA, int b = kB, int c = kC) {
  Image img;
  img.Word(kLoad, a).Word(kLoad + 2, b).Word(kLoad + 4, c);
  return img;
}

// A channel that rests for good: 256-tick rests and a jump back.
void RestForever(Image& img, int at) {
  img.Bytes(at, {0x00, 0x00, 0x80, Lo(at), Hi(at)});
}

// An amplitude program that holds 15 for good.
void Loud(Image& img) {
  img.Bytes(kAmp, {0x0F, 0x00});
}

// A channel A that plays note code 0x30 for d ticks again and again with the loud amplitude.
void RepeatedNote(Image& img, int d) {
  img.Bytes(kA, {0x86, Lo(kAmp), Hi(kAmp), 0x30, d, 0x80, Lo(kA + 3), Hi(kA + 3)});
  RestForever(img, kB);
  RestForever(img, kC);
  Loud(img);
}

// A: an intro note of 4 ticks, then two notes of 6 ticks looped; B and C rest alongside.
Image SmallSong() {
  Image img = Program();
  img.Bytes(kA, {0x86, Lo(kAmp), Hi(kAmp), 0x25, 4});
  img.Bytes(kA + 5, {0x29, 6, 0x29, 6, 0x80, Lo(kA + 5), Hi(kA + 5)});
  for (int at : {kB, kC}) img.Bytes(at, {0x00, 4, 0x00, 6, 0x00, 6, 0x80, Lo(at + 2), Hi(at + 2)});
  Loud(img);
  return img;
}

struct Loaded {
  std::vector<uint8_t> image = std::vector<uint8_t>(kFXMImageSize);
  TFXMSource source;
};

// The program as a plain file read into an image; a container's length when given.
Loaded Load(const Image& program, int32_t containerLength = 0) {
  Loaded l;
  const std::vector<uint8_t> file = importd::FxmFile(program, kLoad);
  EXPECT_TRUE(ReadFXMFile(file.data(), file.size(), l.image.data(), l.source));
  l.source.Length = containerLength;
  return l;
}

TFXMProposal Propose(const Loaded& l) {
  const std::optional<TFXMProposal> p = ProposeFXMParams(l.image.data(), l.source);
  EXPECT_TRUE(p.has_value());
  return p.value_or(TFXMProposal{});
}

std::unique_ptr<TModule> Convert(const Loaded& l, const TFXMParams& params) {
  auto m = NewModule();
  EXPECT_TRUE(ConvertFXM(l.image.data(), l.source, Propose(l), params, *m));
  return m;
}

TFXMParams Params(int length, int tempo, int patternSize = 64, int loop = 0, int transpose = 0) {
  TFXMParams p;
  p.Length = length;
  p.LoopTick = loop;
  p.Tempo = tempo;
  p.PatternSize = patternSize;
  p.GlobalTranspose = transpose;
  p.NoiseMask = 31;
  return p;
}

std::vector<int> Durations(const TModule& m) {
  std::vector<int> d;
  for (const importd::PlayedLine& l : importd::PlayedLines(m)) d.push_back(l.duration);
  return d;
}

std::vector<int> PatternLengths(const TModule& m) {
  std::vector<int> v;
  for (int i = 0; i < m.Positions.Length; ++i)
    v.push_back(m.Patterns[m.Positions.Value[i]]->Length);
  return v;
}

TEST(FxmImport, PlainFileAndItsProposal) {
  const Loaded l = Load(SmallSong());
  EXPECT_EQ(l.source.LoadAddress, kLoad);
  EXPECT_EQ(l.source.DataSize, kAmp + 2u - kLoad);
  EXPECT_EQ(l.source.Title, "");
  EXPECT_EQ(l.source.Author, "");
  EXPECT_EQ(l.source.NoiseMask, 31);
  EXPECT_EQ(l.image[kA], 0x86);

  const TFXMProposal p = Propose(l);
  // All three read at the loop labels on tick 4 and jump back to them on tick 16.
  EXPECT_EQ(p.Length, 16);
  EXPECT_EQ(p.LoopTick, 4);
  EXPECT_EQ(p.Tempo, 6);  // 45 events of 6 ticks, 3 of 4
  EXPECT_EQ(p.PatternSize, 64);
  EXPECT_EQ(p.GlobalTranspose, -1);
  EXPECT_EQ(p.NoiseMask, 31);
  EXPECT_EQ(p.Instruments, (std::vector<TFXMInstrument>{{-1, -1, 8}, {-1, kAmp, 8}}));

  uint8_t image[kFXMImageSize] = {};
  TFXMSource s;
  const uint8_t shortFile[5] = {0, 0, 0, 0, 0x80};
  EXPECT_FALSE(ReadFXMFile(shortFile, 5, image, s));
}

TEST(FxmImport, LengthSearchFollowsRepeats) {
  // A: a note, then a repeat of one note that never ends; B and C: a rest, then a looped rest.
  // On tick 12 A repeats (target: its 0x82 code) and B and C jump; all three began reading at
  // those places on tick 6.
  Image img = Program();
  img.Bytes(kA, {0x86, Lo(kAmp), Hi(kAmp), 0x30, 6, 0x82, 0, 0x30, 6, 0x83});
  for (int at : {kB, kC}) img.Bytes(at, {0x00, 6, 0x00, 6, 0x80, Lo(at + 2), Hi(at + 2)});
  Loud(img);
  const TFXMProposal p = Propose(Load(img));
  EXPECT_EQ(p.Length, 12);
  EXPECT_EQ(p.LoopTick, 6);
}

TEST(FxmImport, LengthSearchFindsALoopAfterAnEarlierJump) {
  // Each channel: 4 ticks, a jump to a 2-tick event, then the loop proper from tick 6 to 12.
  // The jumps on tick 4 find nothing; the loop label is reached on tick 6 without a jump.
  Image img = Program();
  for (int at : {kA, kB, kC}) {
    const int code = at == kA ? 0x30 : 0x00;
    img.Bytes(at, {code, 4, 0x80, Lo(at + 8), Hi(at + 8)});
    img.Bytes(at + 8, {code, 2, code, 6, 0x80, Lo(at + 10), Hi(at + 10)});
  }
  const TFXMProposal p = Propose(Load(img));
  EXPECT_EQ(p.Length, 12);
  EXPECT_EQ(p.LoopTick, 6);
}

TEST(FxmImport, TicksBecomeLinesLastingTheTicksTheyCover) {
  const Loaded l = Load(SmallSong());
  const TFXMProposal p = Propose(l);
  auto m = NewModule();
  ASSERT_TRUE(ConvertFXM(l.image.data(), l.source, p, p.Params(0), *m));
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 6);
  // The line at the loop tick 4 starts a new pattern, which the loop names.
  EXPECT_EQ(m->Positions.Length, 2);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ(PatternLengths(*m), (std::vector<int>{1, 2}));
  EXPECT_EQ(Durations(*m), (std::vector<int>{4, 6, 6}));

  const TChannelLine rest = MakeCell(kSoundOff);
  const TChannelLine firstRest = MakeCell(kSoundOff, 0, 15);  // instrument 0: ornament 0
  const TPattern& p0 = *m->Patterns[0];
  EXPECT_EQ(p0.Items[0].Channel[0], MakeCell(35, 1, 15, 0, 0, 11, 0, 4));  // 0x25 - 1 - 1
  EXPECT_EQ(p0.Items[0].Channel[1], firstRest);
  EXPECT_EQ(p0.Items[0].Channel[2], firstRest);
  const TPattern& p1 = *m->Patterns[1];
  EXPECT_EQ(p1.Items[0].Channel[0], MakeCell(39, 0, 0, 0, 0, 11, 0, 6));
  EXPECT_EQ(p1.Items[1].Channel[0], MakeCell(39));
  EXPECT_EQ(p1.Items[1].Channel[1], rest);

  // An amplitude program that never jumps: 64 ticks looping on the last, which keeps no tone.
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& s = *m->Samples[1];
  EXPECT_EQ(s.Length, 64);
  EXPECT_EQ(s.Loop, 63);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(s.Items[i].Amplitude, 15);
    EXPECT_TRUE(s.Items[i].ToneOn);
    EXPECT_FALSE(s.Items[i].NoiseOn);
    EXPECT_EQ(s.Items[i].ToneAccumulate, i != 63) << i;
  }
  EXPECT_EQ(m->Samples[2], nullptr);
  EXPECT_EQ(m->Ornaments[1], nullptr);
}

TEST(FxmImport, ConvertedModulePlays) {
  // The plain file goes through the loader, which converts with the proposed parameters.
  const std::vector<uint8_t> file = importd::FxmFile(SmallSong(), kLoad);
  auto m = test_support::LoadThroughFile(file.data(), file.size(), ".fxm");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> tones;
  for (const TRegisters& r : rig.Run(11)) {
    tones.push_back(r.ToneA);
    EXPECT_EQ(r.AmplitudeA, 15);
    EXPECT_EQ(r.AmplitudeB, 0);
    EXPECT_EQ(r.Mixer & 0x09, 0x08);  // A: tone on, noise off
  }
  const int n35 = NoteToTone(1, 35), n39 = NoteToTone(1, 39);
  EXPECT_EQ(tones, (std::vector<int>{n35, n35, n35, n35, n39, n39, n39, n39, n39, n39, n39}));
  // The note of tick 10 starts the sample again.
  EXPECT_EQ(rig.player.ChipStates[1].Chan[0].PosInSample, 1);
}

TEST(FxmImport, LinesFromRunsOfTicks) {
  struct Case {
    const char* name;
    int d, length, tempo, size;
    std::vector<int> durations;
    std::vector<int> patterns;
  };
  const Case cases[] = {
      {"a run of two tempos", 12, 12, 6, 64, {6, 6}, {2}},
      {"the odd part first", 14, 14, 6, 64, {2, 6, 6}, {3}},
      {"runs shorter than the tempo", 4, 8, 6, 64, {4, 4}, {2}},
      {"patterns of two lines", 6, 18, 6, 2, {6, 6, 6}, {2, 1}},
      {"runs end with the buffer", 8, 8, 2, 2, {2, 2, 2, 2}, {2, 2}},
      {"duration byte 0 lasts 256 ticks", 0, 300, 100, 64, {56, 100, 100, 44}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img = Program();
    RepeatedNote(img, c.d);
    const auto m = Convert(Load(img), Params(c.length, c.tempo, c.size));
    EXPECT_EQ(Durations(*m), c.durations);
    EXPECT_EQ(PatternLengths(*m), c.patterns);
    // A line carries the speed when its duration changes or it starts a pattern; the line
    // starting at a multiple of the note's duration holds the note.
    const int period = c.d == 0 ? 256 : c.d;
    int tick = 0, last = -1;
    for (const importd::PlayedLine& pl : importd::PlayedLines(*m)) {
      const TChannelLine& a = m->Patterns[pl.pattern]->Items[pl.line].Channel[0];
      EXPECT_EQ(a.Command == 11, pl.line == 0 || pl.duration != last) << "tick " << tick;
      EXPECT_EQ(a.Note != kNoNote, tick % period == 0) << "tick " << tick;
      last = pl.duration;
      tick += pl.duration;
    }
    EXPECT_EQ(tick, c.length);
  }
}

TEST(FxmImport, NoteRangeAndTranspositions) {
  struct Case {
    std::vector<int> codes;  // before the note
    int note, transpose, heard, proposedTranspose;
  };
  const Case cases[] = {
      {{}, 0x7F, 0, 95, -1},
      {{}, 0x01, -1, 0, 0},
      {{0x88, 0x10}, 0x30, 0, 0x30 + 0x10 - 1, -1},
      {{0x88, 0xFE}, 0x01, 0, 0, -1},  // 1 - 2 - 1 = -2: below 0
      {{0x88, 0xFF}, 0x02, 0, 0, 0},   // 2 - 1 - 1 = 0 exactly
      {{}, 0x40, 40, 95, -1},
      {{0x88, 0x05, 0x8E, 0xFE}, 0x30, -3, 0x30 + 3 - 1 - 3, -1},
      {{0x88, 0x07, 0x8F, 0x88, 0x00, 0x90}, 0x30, 0, 0x30 + 7 - 1, -1},  // push, pop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heard);
    Image img = Program();
    std::vector<int> a = {0x86, Lo(kAmp), Hi(kAmp)};
    a.insert(a.end(), c.codes.begin(), c.codes.end());
    const int noteAt = kA + static_cast<int>(a.size());
    a.insert(a.end(), {c.note, 5, 0x80, Lo(noteAt), Hi(noteAt)});
    img.Bytes(kA, a);
    RestForever(img, kB);
    RestForever(img, kC);
    Loud(img);
    const Loaded l = Load(img, 10);
    EXPECT_EQ(Propose(l).GlobalTranspose, c.proposedTranspose);
    const auto m = Convert(l, Params(10, 5, 64, 0, c.transpose));
    EXPECT_EQ(m->Patterns[0]->Items[0].Channel[0].Note, c.heard);
  }
}

TEST(FxmImport, ProposedTempoIsTheMostFrequentDuration) {
  struct Case {
    std::vector<int> durations;
    int events;  // the container's length: events read per channel
    int tempo;
  };
  // 7, 5 repeated: 500 of each in 1000 events (the smaller wins the tie), 501 sevens in 1001.
  for (const Case& c : {Case{{6, 6, 3, 6}, 4, 6}, Case{{3, 3, 6, 6}, 4, 3}, Case{{7, 5}, 1000, 5},
                        Case{{7, 5}, 1001, 7}}) {
    Image img = Program();
    std::vector<int> a = {0x86, Lo(kAmp), Hi(kAmp)};
    for (int d : c.durations) a.insert(a.end(), {0x30, d});
    a.insert(a.end(), {0x80, Lo(kA), Hi(kA)});
    img.Bytes(kA, a);
    RestForever(img, kB);  // rests of duration byte 0 are not counted
    RestForever(img, kC);
    Loud(img);
    const TFXMProposal p = Propose(Load(img, c.events));
    EXPECT_EQ(p.Tempo, c.tempo) << c.events;
    EXPECT_EQ(p.Length, c.events);
    EXPECT_EQ(p.LoopTick, 0);
  }
}

constexpr int kAmp1 = 0x8060, kTone1 = 0x8070, kAmp2 = 0x8080, kAmp3 = 0x8090;

// A: amplitude and tone programs; B and C: two copies of one amplitude program, tone off.
Image InstrumentSong() {
  Image img = Program();
  img.Bytes(kA, {0x86, Lo(kAmp1), Hi(kAmp1), 0x87, Lo(kTone1), Hi(kTone1), 0x30, 10, 0x80,
                 Lo(kA + 6), Hi(kA + 6)});
  img.Bytes(kB, {0x85, 0x01, 0x86, Lo(kAmp2), Hi(kAmp2), 0x30, 10, 0x80, Lo(kB + 5), Hi(kB + 5)});
  img.Bytes(kC, {0x85, 0x01, 0x86, Lo(kAmp3), Hi(kAmp3), 0x30, 10, 0x80, Lo(kC + 5), Hi(kC + 5)});
  // 15 held for 3 ticks, then 10 (60 - 50) for good by a jump back to it.
  img.Bytes(kAmp1, {0x0F, 0x03, 0x3C, 0x80, Lo(kAmp1 + 2), Hi(kAmp1 + 2)});
  // Relative +12; then direct: shift 5, mixer toggle and shift -5, jump back to the direct code.
  img.Bytes(kTone1, {0x82, 0x0C, 0x83, 0x05, 0x84, 0xFB, 0x80, Lo(kTone1 + 2), Hi(kTone1 + 2)});
  for (int at : {kAmp2, kAmp3}) img.Bytes(at, {0x3C, 0x3D, 0x80, Lo(at), Hi(at)});
  return img;
}

TEST(FxmImport, InstrumentsFromAmplitudeAndTonePrograms) {
  const Loaded l = Load(InstrumentSong(), 20);
  const TFXMProposal p = Propose(l);
  EXPECT_EQ(p.Instruments, (std::vector<TFXMInstrument>{
                               {-1, -1, 8}, {kTone1, kAmp1, 8}, {-1, kAmp2, 1}, {-1, kAmp3, 1}}));
  EXPECT_EQ(p.Tempo, 10);
  const auto m = Convert(l, Params(20, 10));

  // The amplitude program jumps on every tick from 4 on; its target was first read on tick 3
  // (the held ticks stand at the code that holds).
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& s1 = *m->Samples[1];
  EXPECT_EQ(s1.Length, 63);
  EXPECT_EQ(s1.Loop, 3);
  std::vector<int> amps, shifts;
  std::vector<bool> tone, noise;
  for (int i = 0; i < 8; ++i) {
    amps.push_back(s1.Items[i].Amplitude);
    shifts.push_back(s1.Items[i].ToneShift);
    tone.push_back(s1.Items[i].ToneOn);
    noise.push_back(s1.Items[i].NoiseOn);
  }
  EXPECT_EQ(amps, (std::vector<int>{15, 15, 15, 10, 10, 10, 10, 10}));
  EXPECT_EQ(shifts, (std::vector<int>{0, 5, -5, 5, -5, 5, -5, 5}));
  EXPECT_EQ(tone, (std::vector<bool>{true, true, false, false, true, true, false, false}));
  EXPECT_EQ(noise, (std::vector<bool>{false, false, true, true, false, false, true, true}));
  for (int i = 0; i < s1.Length; ++i) EXPECT_TRUE(s1.Items[i].ToneAccumulate) << i;
  EXPECT_EQ(s1.Items[63], TSampleTick{});

  // The tone program jumps on every odd tick from 3 on, back to where tick 1 read.
  ASSERT_NE(m->Ornaments[1], nullptr);
  const TOrnament& o1 = *m->Ornaments[1];
  EXPECT_EQ(o1.Length, 63);
  EXPECT_EQ(o1.Loop, 1);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(o1.Items[i], 12) << i;

  // Two one-tick values and a jump to the start: the last jump within 64 ticks is on tick 62.
  ASSERT_NE(m->Samples[2], nullptr);
  const TSample& s2 = *m->Samples[2];
  EXPECT_EQ(s2.Length, 62);
  EXPECT_EQ(s2.Loop, 0);
  EXPECT_EQ(s2.Items[0].Amplitude, 10);
  EXPECT_EQ(s2.Items[61].Amplitude, 11);
  EXPECT_FALSE(s2.Items[0].ToneOn);
  EXPECT_TRUE(s2.Items[0].NoiseOn);
  EXPECT_EQ(m->Samples[3], nullptr);  // the copy on C is the same sample
  EXPECT_EQ(m->Ornaments[2], nullptr);

  const TPatternLine& line = m->Patterns[0]->Items[0];
  EXPECT_EQ(line.Channel[0], MakeCell(47, 1, 0, 1, 0, 11, 0, 10));
  EXPECT_EQ(line.Channel[1], MakeCell(47, 2, 15, 0));
  EXPECT_EQ(line.Channel[2], MakeCell(47, 2, 15, 0));
  EXPECT_EQ(m->Patterns[0]->Items[1].Channel[2], MakeCell(47));
}

TEST(FxmImport, LegatoTiesEqualNotes) {
  Image img = Program();
  img.Bytes(kA, {0x86, Lo(kAmp), Hi(kAmp), 0x8A, 0x30, 2,    0x30, 2,    0x32,   2,     0x8B,
                 0x32, 2,        0x8A,     0x32, 2,    0x32, 2,    0x80, Lo(kA), Hi(kA)});
  RestForever(img, kB);
  RestForever(img, kC);
  Loud(img);
  const auto m = Convert(Load(img), Params(12, 2));
  std::vector<int> notes;
  for (const importd::PlayedLine& pl : importd::PlayedLines(*m))
    notes.push_back(m->Patterns[pl.pattern]->Items[pl.line].Channel[0].Note);
  // Legato starts after the first note; 0x8B and 0x8A each let one note through again.
  EXPECT_EQ(notes, (std::vector<int>{47, kNoNote, 49, 49, 49, kNoNote}));
}

TEST(FxmImport, ThirtyTwoDistinctSamplesLeaveTheLastOneOut) {
  constexpr int kFarB = 0x8300, kFarC = 0x8310;  // after A's long program
  Image img = Program(kA, kFarB, kFarC);
  std::vector<int> a;
  for (int k = 0; k < 32; ++k) {
    const int amp = 0x8100 + 8 * k;
    a.insert(a.end(), {0x86, Lo(amp), Hi(amp), 0x30, 1});
    img.Bytes(amp, {50 + (k & 15), 50 + (k >> 4), 0x80, Lo(amp), Hi(amp)});
  }
  a.insert(a.end(), {0x80, Lo(kA), Hi(kA)});
  img.Bytes(kA, a);
  RestForever(img, kFarB);
  RestForever(img, kFarC);
  const Loaded l = Load(img, 32);
  ASSERT_EQ(Propose(l).Instruments.size(), 33u);
  const auto m = Convert(l, Params(32, 1));
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 32);
  for (int k = 0; k < 31; ++k) EXPECT_EQ(p.Items[k].Channel[0].Sample, k + 1) << k;
  EXPECT_EQ(p.Items[31].Channel[0].Sample, 0);
  EXPECT_EQ(p.Items[31].Channel[0].Note, 47);
  EXPECT_EQ(m->Samples[31]->Items[0].Amplitude, 14);  // k = 30: 50 + 14
  EXPECT_EQ(m->Samples[31]->Items[1].Amplitude, 1);
}

TEST(FxmImport, SixteenDistinctOrnamentsLeaveTheLastOneOut) {
  constexpr int kFarAmp = 0x8200;  // after A's long program
  Image img = Program(kA, 0x8300, 0x8310);
  std::vector<int> a = {0x86, Lo(kFarAmp), Hi(kFarAmp)};
  for (int k = 0; k < 16; ++k) {
    // Relative +k+1 once, then direct with no change: k+1 on every tick.
    const int tone = 0x8100 + 8 * k;
    a.insert(a.end(), {0x87, Lo(tone), Hi(tone), 0x30, 1});
    img.Bytes(tone, {0x82, k + 1, 0x83, 0x00, 0x80, Lo(tone + 3), Hi(tone + 3)});
  }
  a.insert(a.end(), {0x80, Lo(kA + 3), Hi(kA + 3)});
  img.Bytes(kA, a);
  RestForever(img, 0x8300);
  RestForever(img, 0x8310);
  img.Bytes(kFarAmp, {0x0F, 0x00});
  const auto m = Convert(Load(img, 16), Params(16, 1));
  const TPattern& p = *m->Patterns[0];
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(p.Items[k].Channel[0].Ornament, k + 1) << k;
    EXPECT_EQ(m->Ornaments[k + 1]->Items[5], k + 1) << k;
  }
  EXPECT_EQ(p.Items[15].Channel[0], MakeCell(47, 0, 15, 0));  // ornament 0, envelope off
  EXPECT_EQ(m->Ornaments[16], nullptr);
  EXPECT_EQ(m->Samples[2], nullptr);  // one amplitude program: one sample
}

TEST(FxmImport, LoopTickAndPatterns) {
  struct Case {
    int loop;
    int position;
    std::vector<int> patterns;
  };
  const Case cases[] = {
      {6, 1, {1, 2, 1}},  // inside a pattern: that pattern ends early
      {12, 1, {2, 2}},    // on the first line of a pattern: that pattern
      {3, 0, {2, 2}},     // inside a line's run of ticks: no loop position
      {0, 0, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    Image img = Program();
    RepeatedNote(img, 6);
    const auto m = Convert(Load(img), Params(24, 6, 2, c.loop));
    EXPECT_EQ(m->Positions.Loop, c.position);
    EXPECT_EQ(PatternLengths(*m), c.patterns);
  }
}

TEST(FxmImport, StopsAtEightyFivePatterns) {
  Image img = Program();
  RepeatedNote(img, 1);
  const auto m = Convert(Load(img), Params(1000, 1, 1));
  EXPECT_EQ(m->Positions.Length, kMaxPatterns);
  EXPECT_EQ(m->Positions.Value[84], 84);
  EXPECT_EQ(m->Patterns[84]->Length, 1);
  EXPECT_EQ(importd::RangeFault(*m), "");
}

TEST(FxmImport, ProgramsWithoutAJumpBackOrThatGoAstray) {
  // Nested repeats of 256-tick rests: no jump within 180000 ticks, so no length.
  Image img = Program();
  for (int at : {kA, kB, kC}) img.Bytes(at, {0x82, 0xFF, 0x82, 0xFF, 0x00, 0x00, 0x83, 0x83});
  const Loaded l = Load(img);
  const TFXMProposal p = Propose(l);
  EXPECT_FALSE(p.Length.has_value());
  EXPECT_FALSE(p.LoopTick.has_value());
  EXPECT_FALSE(FXMParamsValid(p.Params(0)));
  EXPECT_TRUE(FXMParamsValid(p.Params(1000)));
  auto m = NewModule();
  EXPECT_FALSE(ConvertFXM(l.image.data(), l.source, p, p.Params(0), *m));

  // A channel jumping to itself, one calling itself, one reading past the data: they stop.
  Image astray = Program();
  astray.Bytes(kA, {0x80, Lo(kA), Hi(kA)});
  astray.Bytes(kB, {0x81, Lo(kB), Hi(kB)});
  astray.Bytes(kC, {0x30, 4, 0x30});
  const Loaded s = Load(astray);
  const TFXMProposal q = Propose(s);
  EXPECT_FALSE(q.Length.has_value());
  m = NewModule();
  ASSERT_TRUE(ConvertFXM(s.image.data(), s.source, q, q.Params(12), *m));
  // Only C's first note is read (the tempo proposed from it is 4); nothing follows it.
  EXPECT_EQ(Durations(*m), (std::vector<int>{4, 4, 4}));
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[0].Note, kNoNote);
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[1].Note, kNoNote);
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[2].Note, 46);  // proposed transpose -1

  // The program addresses themselves outside the data.
  Image stub;
  stub.Bytes(kLoad, {0x10, 0x80, 0x30, 0x80});
  const Loaded t = Load(stub);
  EXPECT_FALSE(ProposeFXMParams(t.image.data(), t.source).has_value());
  EXPECT_FALSE(ConvertFXM(t.image.data(), t.source, TFXMProposal{}, Params(10, 3), *m));
}

TEST(FxmImport, ParameterRanges) {
  const TFXMParams ok = Params(kFXMMaxLength, 255, 256, kFXMMaxLength - 1, 95);
  EXPECT_TRUE(FXMParamsValid(ok));
  for (int mask : {0, 1, 3, 7, 15, 31}) {
    TFXMParams p = Params(1, 1, 1, 0, -95);
    p.NoiseMask = mask;
    EXPECT_TRUE(FXMParamsValid(p)) << mask;
  }
  struct Bad {
    const char* name;
    void (*change)(TFXMParams&);
  };
  const Bad bad[] = {
      {"length 0", [](TFXMParams& p) { p.Length = 0; }},
      {"length too long", [](TFXMParams& p) { p.Length = kFXMMaxLength + 1; }},
      {"loop at the length", [](TFXMParams& p) { p.LoopTick = p.Length; }},
      {"negative loop", [](TFXMParams& p) { p.LoopTick = -1; }},
      {"tempo 0", [](TFXMParams& p) { p.Tempo = 0; }},
      {"tempo 256", [](TFXMParams& p) { p.Tempo = 256; }},
      {"pattern size 0", [](TFXMParams& p) { p.PatternSize = 0; }},
      {"pattern size 257", [](TFXMParams& p) { p.PatternSize = 257; }},
      {"transpose -96", [](TFXMParams& p) { p.GlobalTranspose = -96; }},
      {"transpose 96", [](TFXMParams& p) { p.GlobalTranspose = 96; }},
      {"mask 2", [](TFXMParams& p) { p.NoiseMask = 2; }},
      {"mask 63", [](TFXMParams& p) { p.NoiseMask = 63; }},
  };
  const Loaded l = Load(SmallSong());
  for (const Bad& b : bad) {
    TFXMParams p = ok;
    b.change(p);
    EXPECT_FALSE(FXMParamsValid(p)) << b.name;
    auto m = NewModule();
    EXPECT_FALSE(ConvertFXM(l.image.data(), l.source, Propose(l), p, *m)) << b.name;
  }
}

TEST(FxmImport, NoiseCodesAndTheMask) {
  Image img = Program();
  // Noise 9, then +30 under the mask before each further note of 2 ticks.
  img.Bytes(kA, {0x86, Lo(kAmp), Hi(kAmp), 0x84, 9, 0x30, 2, 0x8D, 30, 0x30, 2, 0x80, Lo(kA + 7),
                 Hi(kA + 7)});
  RestForever(img, kB);
  RestForever(img, kC);
  Loud(img);
  TFXMParams p = Params(6, 2);
  p.NoiseMask = 15;
  const auto m = Convert(Load(img), p);
  std::vector<int> noise;
  for (int l = 0; l < m->Patterns[0]->Length; ++l) noise.push_back(m->Patterns[0]->Items[l].Noise);
  EXPECT_EQ(noise, (std::vector<int>{9, (9 + 30) & 15, (7 + 30) & 15}));
}

TEST(FxmImport, DamagedFilesNeverHangOrBreakTheModule) {
  int converted = 0;
  for (const Image& program : {SmallSong(), InstrumentSong()}) {
    importd::ForEachDamagedCopy(
        importd::FxmFile(program, kLoad), 1500, 77, [&](const uint8_t* d, size_t n) {
          std::vector<uint8_t> image(kFXMImageSize);
          TFXMSource source;
          if (!ReadFXMFile(d, n, image.data(), source)) return;
          const std::optional<TFXMProposal> p = ProposeFXMParams(image.data(), source);
          if (!p) return;
          TFXMParams params = p->Params(300);
          params.Length = std::min(params.Length, 2000);
          if (params.LoopTick >= params.Length) params.LoopTick = 0;
          if (!FXMParamsValid(params)) return;
          auto m = NewModule();
          ASSERT_TRUE(ConvertFXM(image.data(), source, *p, params, *m));
          ++converted;
          ASSERT_EQ(importd::RangeFault(*m), "") << "size " << n;
        });
  }
  EXPECT_GT(converted, 1000);
}

}  // namespace
}  // namespace nebrix
