// The export's Z80 players produce, interrupt by interrupt, the registers the engine computes
// for the same PT3 data.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "export/zx_player_rig.h"
#include "formats/pt2_import.h"
#include "formats/stc_import.h"
#include "model/note_tables.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::CompileAndReload;
using test_support::ExpectFramesMatch;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::TCompiled;
using test_support::ToneTick;

// Builds small modules that each press on one area of playback, compiles them to PT3 images and
// compares the Z80 player with the engine on the reloaded data. The module makers are shared: the
// parameterised suite runs them one by one, and the later tests reuse them for two chips,
// relocation, looping, muting and the setup byte. Those later tests drive a PlayerRig themselves,
// where INIT has to come before PLAY and each call clears the register writes of the one before.
// RandomModule is declared ahead of its definition at the end because tests in between use it.
std::unique_ptr<TModule> RandomModule(unsigned seed);

TSampleTick Tick(int amplitude, int tone, bool toneOn, bool noiseOn, bool envOn, int shift,
                 bool accumulateShift = false) {
  // ToneTick supplies the amplitude and the tone shift; the three mixer flags are then
  // overwritten, so its own defaults for them do not matter here.
  TSampleTick t = ToneTick(amplitude, tone);
  t.ToneOn = toneOn;
  t.NoiseOn = noiseOn;
  t.EnvelopeOn = envOn;
  t.EnvNoiseShift = static_cast<int8_t>(shift);
  t.EnvNoiseAccumulate = accumulateShift;
  return t;
}

// The commands whose effect depends on the features level: a slide with delay 0, a portamento
// without a note, a portamento that starts from the slide reached so far.
std::unique_ptr<TModule> LevelModule(int level, bool ownHeader) {
  ModuleBuilder b;
  b.Speed(3).Features(level).Positions({0, 1}, 1);
  // The header kind is set apart from the level, so the same level can be played under both
  // headers.
  b.Module().NebrixModuleHeader = ownHeader;
  b.Sample(1, {ToneTick(15), ToneTick(13, 2), ToneTick(11, -2)}, 1);
  b.Pattern(0, 12);
  // The arguments of MakeCell run note, sample, envelope, ornament, volume, command, delay,
  // parameter; a trailing group that is left out means no command.
  b.Cell(0, 0, 0) = MakeCell(40, 1, 0, 0, 0, 1, 0, 7);  // slide, delay 0
  b.Cell(0, 2, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 2, 1, 3);
  b.Cell(0, 4, 0) = MakeCell(47, 0, 0, 0, 0, 3, 1, 9);       // portamento from the slid note
  b.Cell(0, 6, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 3, 2, 4);  // portamento without a note
  b.Cell(0, 0, 1) = MakeCell(30, 1, 0, 0, 12);
  b.Cell(0, 3, 1) = MakeCell(34, 0, 0, 0, 0, 3, 0, 20);  // delay 0: no steps
  b.Cell(0, 5, 1) = MakeCell(kNoNote, 0, 0, 0, 0, 1, 0, 1);
  b.Cell(0, 8, 2) = MakeCell(60, 1);
  b.Cell(0, 9, 2) = MakeCell(kNoNote, 0, 0, 0, 0, 3, 1, 30);
  b.Pattern(1, 8);
  b.Cell(1, 0, 0) = MakeCell(50, 1, 0, 0, 0, 2, 0, 5);
  b.Cell(1, 3, 0) = MakeCell(kSoundOff, 0, 0, 0, 0, 3, 1, 5);  // portamento on sound off
  b.Cell(1, 4, 1) = MakeCell(20, 1, 0, 0, 0, 3, 3, 255);
  return b.Take();
}

std::unique_ptr<TModule> SlideModule() {
  ModuleBuilder b;
  b.Speed(2).Features(1).Positions({0, 1, 0}, 1);
  b.Sample(1, {ToneTick(15)}, 0);
  b.Sample(2, {ToneTick(14, 10), ToneTick(12, 20)}, 0);
  // Sample returns a reference to the stored sample, so the flag is set in place on its second
  // tick.
  b.Sample(2, {ToneTick(14, 10), ToneTick(12, 20)}, 0).Items[1].ToneAccumulate = true;
  b.Pattern(0, 24);
  b.Cell(0, 0, 0) = MakeCell(36, 1, 0, 0, 0, 1, 2, 3);  // down every second interrupt
  b.Cell(0, 6, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 2, 1, 40);
  b.Cell(0, 9, 0) = MakeCell(48, 0, 0, 0, 0, 3, 1, 30);  // portamento up, reaches the note
  b.Cell(0, 14, 0) = MakeCell(30, 0, 0, 0, 0, 3, 2, 7);  // down, cut short by the next note
  b.Cell(0, 16, 0) = MakeCell(31, 2);
  b.Cell(0, 0, 1) = MakeCell(60, 2, 0, 0, 0, 6, 0, 0x32);  // tremor 3 on, 2 off
  b.Cell(0, 10, 1) = MakeCell(kNoNote, 0, 0, 0, 0, 6, 0, 0x11);
  b.Cell(0, 12, 1) = MakeCell(62, 0, 0, 0, 0, 3, 1, 1);  // a portamento ends the tremor
  b.Cell(0, 4, 2) = MakeCell(70, 1, 0, 0, 9, 2, 3, 255);
  b.Cell(0, 20, 2) = MakeCell(kSoundOff);
  b.Pattern(1, 10);
  b.Cell(1, 0, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 1, 15, 1);
  b.Cell(1, 1, 1) = MakeCell(95, 1, 0, 0, 0, 1, 1, 200);  // the period wraps at 4096
  b.Cell(1, 2, 2) = MakeCell(0, 1, 0, 0, 0, 2, 1, 200);
  return b.Take();
}

std::unique_ptr<TModule> EnvelopeModule() {
  ModuleBuilder b;
  b.Speed(3).Positions({0, 1}, 0);
  b.Sample(1,
           {Tick(15, 0, true, false, true, 0), Tick(15, 0, true, false, true, 3, true),
            Tick(14, 0, false, false, true, -2, true)},
           1);
  b.Sample(2, {Tick(12, 0, true, false, false, 5)}, 0);
  // The reference is used only until the next pattern is built; the line of pattern 1 is reached
  // through Line instead.
  TPattern& p = b.Pattern(0, 16);
  b.Cell(0, 0, 0) = MakeCell(24, 1, 8, 0, 0, 9, 2, 4);  // shape 8, then the period grows
  p.Items[0].Envelope = 0x0120;
  b.Cell(0, 2, 1) = MakeCell(36, 1, 10);
  b.Cell(0, 2, 2) = MakeCell(38, 2, 12, 0, 0, 10, 1, 2);  // two shapes on one line
  p.Items[2].Envelope = 0x0044;
  b.Cell(0, 5, 0) = MakeCell(kNoNote, 0, 15);  // envelope off
  b.Cell(0, 7, 1) = MakeCell(40, 0, 14, 0, 0, 10, 3, 100);
  // 0x0010 is 16, so the first step of 100 gives -84, which is 0xFFAC in 16 bits.
  p.Items[7].Envelope = 0x0010;                              // slides below 0 and wraps
  b.Cell(0, 9, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 9, 1, 8);  // slide by a channel on its own
  b.Cell(0, 9, 2) = MakeCell(50, 1, 1);
  // This period lies 16 below the upper wrap at 0x10000.
  p.Items[9].Envelope = 0xFFF0;
  b.Cell(0, 12, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 2);  // speed 2
  b.Pattern(1, 6);
  b.Cell(1, 0, 0) = MakeCell(30, 2, 15, 0, 5);
  b.Cell(1, 1, 1) = MakeCell(31, 1, 4, 0, 0, 9, 0, 1);  // delay 0: the slide never moves
  b.Line(1, 1).Envelope = 0x0800;
  return b.Take();
}

std::unique_ptr<TModule> NoiseModule() {
  ModuleBuilder b;
  b.Speed(2).Positions({0, 1});
  b.Sample(1,
           {Tick(15, 0, false, true, false, 1, true), Tick(13, 0, true, true, false, -3),
            Tick(11, 0, true, true, false, 4, true)},
           0);
  b.Sample(2, {Tick(10, 0, true, false, false, 0), Tick(9, 0, true, true, false, 7)}, 1);
  TPattern& p = b.Pattern(0, 12);
  // The 7 in the second tick of sample 2 takes 30 to 37, which wraps to 5.
  p.Items[0].Noise = 30;  // 30 + shifts wraps past 31
  b.Cell(0, 0, 0) = MakeCell(20, 1);
  b.Cell(0, 0, 1) = MakeCell(30, 2);
  b.Cell(0, 3, 2) = MakeCell(40, 1);  // the later channel's shift wins
  p.Items[4].Noise = 5;
  p.Items[7].Noise = 17;
  b.Cell(0, 8, 0) = MakeCell(kSoundOff);
  b.Cell(0, 8, 2) = MakeCell(kSoundOff);  // no noise at all: the last shift stays
  b.Pattern(1, 4);
  b.Line(1, 2).Noise = 1;
  b.Cell(1, 0, 1) = MakeCell(50, 2, 0, 0, 8);
  return b.Take();
}

std::unique_ptr<TModule> OrnamentSampleModule() {
  ModuleBuilder b;
  b.Speed(1).Positions({0, 1, 1}, 2);
  b.Sample(2,
           {Tick(15, 0, true, false, false, 0), Tick(15, 0, true, false, false, 0),
            Tick(8, 0, true, false, false, 0), Tick(4, 0, true, false, false, 0)},
           2);  // 0, 1, 2, 3, 2, 3, ...
  TSample& slide =
      b.Sample(3, {Tick(15, 5, true, false, false, 0), Tick(3, -5, true, false, false, 0)}, 0);
  slide.Items[0].AmplitudeSlide = true;  // down on every tick
  slide.Items[1].AmplitudeSlide = true;
  // Both flags together slide up, where AmplitudeSlide alone slides down, so the two ticks of this
  // sample pull against each other.
  slide.Items[1].AmplitudeSlideUp = true;
  TSample& down = b.Sample(4, {Tick(15, 0, true, false, false, 0)}, 0);
  down.Items[0].AmplitudeSlide = true;  // reaches 0 and stays
  b.Ornament(1, {0, 4, 7, 12}, 1);
  // 95 + 40 is 135, which reads as -121 in a signed byte; that is why it ends at note 0 and not at
  // 95.
  b.Ornament(2, {10, -10, 40, 0}, 0);  // clamps at 95 and 0; 95 + 40 plays note 0
  // The two ends of the signed byte range.
  b.Ornament(3, {-128, 127}, 1);
  b.Pattern(0, 40);
  b.Cell(0, 0, 0) = MakeCell(30, 2, 0, 1, 15);
  b.Cell(0, 5, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 5, 0, 3);  // ornament position 3 (past the end)
  b.Cell(0, 9, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 4, 0, 9);  // sample position past the end
  b.Cell(0, 12, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 4, 0, 255);  // 255 wraps to tick 0
  b.Cell(0, 16, 0) = MakeCell(kNoNote, 0, 15, 0);               // envelope off clears the ornament
  b.Cell(0, 0, 1) = MakeCell(90, 3, 0, 2, 7);
  b.Cell(0, 4, 1) = MakeCell(95, 0, 0, 2);
  b.Cell(0, 8, 1) = MakeCell(5, 4, 0, 2, 1);    // volume 1
  b.Cell(0, 20, 1) = MakeCell(40, 5);           // sample 5 does not exist
  b.Cell(0, 30, 1) = MakeCell(41, 0, 0, 3, 0);  // ornament 0 with no envelope keeps ornament 3
  b.Cell(0, 0, 2) = MakeCell(50);               // no sample given: sample 1, absent
  b.Cell(0, 10, 2) = MakeCell(50, 2, 0, 1);
  b.Cell(0, 15, 2) = MakeCell(kNoNote, 9);  // a sample without a note changes nothing
  b.Cell(0, 25, 2) = MakeCell(60, 3, 0, 3, 0, 4, 0, 1);
  b.Pattern(1, 3);
  b.Cell(1, 0, 0) = MakeCell(12, 2, 0, 1, 0, 11, 0, 3);
  return b.Take();
}

// Long and short patterns, speed changes, a position with no pattern, and loops.
std::unique_ptr<TModule> SequenceModule() {
  ModuleBuilder b;
  // Pattern 3 is never built below, which makes the second position the one with no pattern. The
  // loop goes back to index 3, the second use of pattern 0.
  b.Speed(1).Positions({0, 3, 1, 0, 2}, 3);
  b.Sample(1, {ToneTick(15), ToneTick(10)}, 0);
  std::vector<TSampleTick> longest;  // the longest sample there is: 64 ticks, loop 63
  for (int k = 0; k < 64; ++k) longest.push_back(ToneTick(k % 16, k - 32));
  b.Sample(2, longest, 63);
  b.Pattern(0, 256);
  for (int i = 0; i < 256; i += 17)
    b.Cell(0, i, i % 3) = MakeCell(i % 96, 1 + i % 2, 0, 0, 1 + i % 15);
  b.Cell(0, 100, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 0);  // speed 0 is ignored
  // A pattern of one line makes the player fetch the next position straight after a single line.
  b.Pattern(1, 1);
  b.Cell(1, 0, 2) = MakeCell(70, 1, 0, 0, 0, 11, 0, 2);
  b.Pattern(2, 5);
  b.Cell(2, 1, 1) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 1);
  b.Cell(2, 1, 2) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 4);  // the later channel's speed wins
  return b.Take();
}

std::unique_ptr<TModule> OneModuleForBehaviour() {
  auto m = EnvelopeModule();
  // Fewer interrupts per line than the 3 of EnvelopeModule keep the behaviour tests short.
  m->Speed = 2;
  return m;
}

struct TNamedModule {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  std::unique_ptr<TModule> (*make)();
};

// Each name becomes part of a test name, so it has to be unique and made of letters, digits or
// underscores.
const TNamedModule kModules[] = {
    {"Level0", [] { return LevelModule(0, false); }},
    {"Level1", [] { return LevelModule(1, false); }},
    {"Level1OwnHeader", [] { return LevelModule(1, true); }},
    {"Level2", [] { return LevelModule(2, true); }},
    {"Slides", SlideModule},
    {"Envelopes", EnvelopeModule},
    {"Noise", NoiseModule},
    {"OrnamentsAndSampleLoops", OrnamentSampleModule},
    {"Sequence", SequenceModule},
};

class ZXPlayerModule : public ::testing::TestWithParam<TNamedModule> {};

TEST_P(ZXPlayerModule, FramesMatchTheEngineForTwoPasses) {
  auto source = GetParam().make();
  TCompiled c = CompileAndReload(*source);
  // One loop means the first pass and one more, so the return to the loop position is compared
  // too.
  const auto stats = ExpectFramesMatch({&c}, 1);
  EXPECT_GT(stats.frames, 20);
  // Guards against a module that matches only because both sides are silent.
  EXPECT_GT(stats.audible, stats.frames / 3);
}

INSTANTIATE_TEST_SUITE_P(Modules, ZXPlayerModule, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZXPlayer, LevelModulesDifferByLevel) {
  // The level modules are only a test of the levels if the engine plays them differently.
  std::vector<std::vector<std::vector<test_support::TFrame>>> traces;
  for (int level = 0; level <= 2; ++level) {
    // The header flag stays false for all three, which leaves the level as the only difference
    // between the sources.
    TCompiled c = CompileAndReload(*LevelModule(level, false));
    // The level must survive compiling and loading, or the traces would not be about the levels at
    // all.
    EXPECT_EQ(c.module->FeaturesLevel, level);
    traces.push_back(test_support::EngineTrace({c.module.get()}, 0));
  }
  EXPECT_NE(traces[0], traces[1]);
  EXPECT_NE(traces[1], traces[2]);
}

// Every note of every note table (table 5 and above play table 2).
class ZXPlayerNoteTable : public ::testing::TestWithParam<int> {};

TEST_P(ZXPlayerNoteTable, AllNotes) {
  ModuleBuilder b;
  b.Speed(1).Positions({0});
  b.Module().NoteTable = GetParam();
  b.Sample(1, {ToneTick(15)}, 0);
  b.Pattern(0, 96);
  // One note per line, handed round the three channels: note 0 on the first, 1 on the second, 2 on
  // the third, 3 on the first again. At speed 1 the whole table takes 96 interrupts.
  for (int n = 0; n < 96; ++n) b.Cell(0, n, n % 3) = MakeCell(n, 1);
  TCompiled c = CompileAndReload(b.Module());
  // With no further pass, since every note has been heard after the first.
  ExpectFramesMatch({&c}, 0);
}

// 5 and 200 stand for the numbers past the last table of its own.
INSTANTIATE_TEST_SUITE_P(Tables, ZXPlayerNoteTable, ::testing::Values(0, 1, 2, 3, 4, 5, 200));

TEST(ZXPlayer, TurboSoundPair) {
  // Chip 2 is shorter and slower: it loops on its own while chip 1 plays on.
  auto a = EnvelopeModule();
  auto b = SlideModule();
  // At speed 5 against 3 the two chips mostly change lines on different interrupts, so state
  // shared between them by mistake would show.
  b->Speed = 5;
  TCompiled ca = CompileAndReload(*a), cb = CompileAndReload(*b);
  ExpectFramesMatch({&ca, &cb}, 2);
  // Seeds outside the 1 to 40 of the random suite, so this pair adds new content.
  auto r1 = RandomModule(101), r2 = RandomModule(102);
  TCompiled c1 = CompileAndReload(*r1), c2 = CompileAndReload(*r2);
  ExpectFramesMatch({&c1, &c2}, 1);
}

TEST(ZXPlayer, Sizes) {
  for (bool ts : {false, true}) {
    const TZXPlayer& p = ZXPlayer(ts);
    printf("[ zx-size  ] %s: code %u bytes, variables %u bytes, %zu relocated words\n",
           ts ? "ZXTSPLAYER" : "ZXAYPLAYER", p.CodeLength(), p.varsLength, p.words.size());
    // The sizes are only printed; the check is that the players carry a list of words to relocate.
    EXPECT_GT(p.words.size(), 10u);
  }
}

TEST(ZXPlayer, PlaysTheSameAtAnyAddress) {
  auto m = RandomModule(7);
  TCompiled c = CompileAndReload(*m);
  const auto& p = ZXPlayer(false);
  // At this address the code, the variables and the image end exactly at 65536, the last byte of
  // memory.
  const uint16_t highest =
      static_cast<uint16_t>(65536 - p.CodeLength() - p.varsLength - c.image.size());
  // 0x60FF and 0x8001 are not page aligned, so relocation has to add the low byte too and carry
  // into the high one. A fix-up of high bytes alone would pass at 0x4000 and fail here.
  for (uint16_t start : {uint16_t{0x4000}, uint16_t{0x60FF}, uint16_t{0x8001}, highest}) {
    SCOPED_TRACE(start);
    ExpectFramesMatch({&c}, 1, start);
  }
}

TEST(ZXPlayer, InitAtStartFindsTheModuleAfterTheVariables) {
  auto m = OneModuleForBehaviour();
  TCompiled c = CompileAndReload(*m);
  test_support::PlayerRig a({&c.image}), b({&c.image});
  ASSERT_TRUE(a.Init());
  // InitDefault puts 0x1111 in HL, so a player that took the module address from there would read
  // the wrong memory.
  ASSERT_TRUE(b.InitDefault());
  // Both rigs must be stepped in turn, because Frame reports the last call of its own machine
  // only.
  for (int k = 0; k < 50; ++k) {
    a.Play();
    b.Play();
    test_support::TFrame fa{}, fb{};
    ASSERT_TRUE(a.machine.Frame(0, fa));
    ASSERT_TRUE(b.machine.Frame(0, fb));
    ASSERT_EQ(fa, fb) << k;
  }
}

TEST(ZXPlayer, KeepsIXIYAndTheInterruptState) {
  auto m = OneModuleForBehaviour();
  TCompiled c = CompileAndReload(*m);
  test_support::PlayerRig rig({&c.image});
  for (bool enabled : {false, true}) {
    // Call loads IX with 0x1234 and IY with 0x5C3A before it starts, so finding them afterwards
    // means the routine kept or restored them. The second round runs INIT again on a rig that has
    // already played.
    ASSERT_TRUE(rig.Init(enabled));
    // Call raises no interrupt itself, so this flag can change only through what the routine
    // executes.
    EXPECT_EQ(rig.machine.Reg(regIFF1), enabled);
    EXPECT_EQ(rig.machine.Reg(regIX), 0x1234);
    EXPECT_EQ(rig.machine.Reg(regIY), 0x5C3A);
    for (int k = 0; k < 5; ++k) {
      ASSERT_GE(rig.Play(enabled), 0);
      EXPECT_EQ(rig.machine.Reg(regIFF1), enabled);
      EXPECT_EQ(rig.machine.Reg(regIX), 0x1234);
      EXPECT_EQ(rig.machine.Reg(regIY), 0x5C3A);
    }
  }
}

TEST(ZXPlayer, SetupByteLoopAndNoLoop) {
  auto m = OneModuleForBehaviour();
  TCompiled c = CompileAndReload(*m);
  const auto once = test_support::EngineTrace({c.module.get()}, 0);
  const auto twice = test_support::EngineTrace({c.module.get()}, 1);
  // Without a longer second trace the loops below would never get past the end of the module.
  ASSERT_GT(twice.size(), once.size());
  for (uint8_t setup : {uint8_t{0}, kZXSetupNoLoop}) {
    SCOPED_TRACE(setup);
    // Bit 7 is set beforehand on purpose; otherwise the check that INIT clears it would pass
    // without INIT doing anything.
    test_support::PlayerRig rig({&c.image}, 0xC000, setup | kZXSetupLooped);
    ASSERT_TRUE(rig.Init());
    EXPECT_EQ(rig.Setup(), setup);  // INIT clears bit 7 and keeps bit 0
    for (size_t k = 0; k < twice.size(); ++k) {
      rig.Play();
      test_support::TFrame f{};
      ASSERT_TRUE(rig.machine.Frame(0, f));
      // Index once.size() is the first interrupt of the second pass, and the flag must already be
      // up there. It then stays up until the next INIT.
      EXPECT_EQ(rig.Setup() & kZXSetupLooped, k < once.size() ? 0 : kZXSetupLooped) << k;
      test_support::TFrame expected = twice[k][0];
      // A nonzero setup here is the value with looping off.
      if (setup && k >= once.size()) {
        // The end: the loop position's first interrupt is computed, then the chip falls silent
        // and stays as it was.
        expected = twice[once.size()][0];
        // Registers 8 to 10 are the amplitudes; tone, noise, mixer and envelope period keep the
        // values of that one interrupt.
        expected[8] = expected[9] = expected[10] = 0;
        // A shape may be written on the first interrupt after the end, but not again, since each
        // write to register 13 restarts the envelope.
        if (k > once.size()) expected[13] = kNoNewShape;
      }
      ASSERT_EQ(test_support::FrameText(f), test_support::FrameText(expected)) << k;
    }
  }
}

TEST(ZXPlayer, PositionPointerFollowsThePositions) {
  auto m = SequenceModule();  // positions 0, 3, 1, 0, 2 with the loop at 3
  TCompiled c = CompileAndReload(*m);
  const auto trace = test_support::EngineTrace({c.module.get()}, 1);
  test_support::PlayerRig rig({&c.image});
  ASSERT_TRUE(rig.Init());
  // The position list starts 201 bytes into the image, with one byte per position, so the
  // difference below is directly an index.
  const uint16_t positions = static_cast<uint16_t>(rig.moduleAddress[0] + 201);
  auto pointer = [&] { return rig.machine.Word(rig.Start() + kZXPositionPointer) - positions; };
  EXPECT_EQ(pointer(), 0);
  std::vector<int> seen{0};
  for (size_t k = 0; k < trace.size(); ++k) {
    rig.Play();
    // Only changes are recorded. Positions 0 and 3 both play pattern 0 but still count as
    // different, because the pointer is compared and not the pattern.
    if (pointer() != seen.back()) seen.push_back(pointer());
  }
  // The first pass runs through 0 to 4, and the second starts at the loop position 3 and ends with
  // 4.
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 3, 4}));
}

TEST(ZXPlayer, MuteSilencesTheChips) {
  auto m = OneModuleForBehaviour();
  TCompiled c = CompileAndReload(*m);
  for (int chips = 1; chips <= 2; ++chips) {
    // With two chips both get their own copy of the same image.
    std::vector<const std::vector<uint8_t>*> images(chips, &c.image);
    test_support::PlayerRig rig(images);
    ASSERT_TRUE(rig.Init());
    // Some interrupts are played first, so that the mute acts on a player in the middle of a
    // module.
    for (int k = 0; k < 3; ++k) rig.Play();
    ASSERT_GE(rig.machine.Call(rig.Start() + kZXMute, rig.Stack()), 0);
    EXPECT_TRUE(rig.machine.problems.empty());
    for (int chip = 0; chip < chips; ++chip) {
      // These counts belong to the mute call alone, because Call resets them at its start.
      const auto& w = rig.machine.writes[chip];
      for (int r = 8; r <= 10; ++r) {
        EXPECT_EQ(w.count[r], 1) << chip << " " << r;
        EXPECT_EQ(w.value[r], 0);
      }
      // Three writes in total, one for each amplitude, prove that no other register was touched.
      EXPECT_EQ(std::accumulate(w.count.begin(), w.count.end(), 0), 3);
    }
  }
}

TEST(ZXPlayer, TurboSoundLoopsAndEnds) {
  // Chip 2's module is much shorter: it loops several times before chip 1 ends. Bit 7 of the
  // setup byte follows chip 1; with looping off each chip falls silent at its own end.
  auto first = EnvelopeModule();
  auto second = NoiseModule();
  // One position of 12 lines at speed 2 lasts 24 interrupts.
  second->Positions.Length = 1;
  TCompiled c1 = CompileAndReload(*first), c2 = CompileAndReload(*second);
  const auto once1 = test_support::EngineTrace({c1.module.get()}, 0).size();
  const auto once2 = test_support::EngineTrace({c2.module.get()}, 0).size();
  // Chip 2 has to wrap at least twice within the first pass of chip 1; changing the length of
  // either module can break this.
  ASSERT_LT(2 * once2, once1);
  const auto both = test_support::EngineTrace({c1.module.get(), c2.module.get()}, 1);
  for (uint8_t setup : {uint8_t{0}, kZXSetupNoLoop}) {
    SCOPED_TRACE(setup);
    test_support::PlayerRig rig({&c1.image, &c2.image}, 0x9000, setup);
    ASSERT_TRUE(rig.Init());
    for (size_t k = 0; k < both.size(); ++k) {
      rig.Play();
      // The loops of chip 2 happen well before once1 and must leave the flag alone.
      EXPECT_EQ(rig.Setup() & kZXSetupLooped, k < once1 ? 0 : kZXSetupLooped) << k;
      for (int chip = 0; chip < 2; ++chip) {
        test_support::TFrame f{};
        ASSERT_TRUE(rig.machine.Frame(chip, f));
        const size_t end = chip == 0 ? once1 : once2;
        // With looping on, both chips follow the engine throughout; with it off, each one does so
        // up to its own end.
        if (!setup || k < end) {
          ASSERT_EQ(test_support::FrameText(f), test_support::FrameText(both[k][chip])) << k;
        } else {
          // After the end only the amplitudes are checked; the other registers may hold anything.
          EXPECT_EQ(f[8] | f[9] | f[10], 0) << "chip " << chip + 1 << " at " << k;
        }
      }
    }
  }
}

// A module of random content: every cell field, command and sample flag in use somewhere.
std::unique_ptr<TModule> RandomModule(unsigned seed) {
  // The seed alone decides the content, so a failing seed can be run again. The distribution is
  // left to the standard library, so another library may build other modules. Adding or moving a
  // pick changes everything drawn after it.
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // For 25 percent the draws 0 to 24 count as a hit.
  auto chance = [&](int percent) { return pick(0, 99) < percent; };
  ModuleBuilder b;
  TModule& m = b.Module();
  m.FeaturesLevel = pick(0, 2);
  m.NebrixModuleHeader = chance(50);
  m.NoteTable = pick(0, 5);
  b.Speed(pick(1, 5));
  for (int s = 1; s <= 31; ++s) {
    // About 60 percent of the samples stay undefined, while cells may name any from 1 to 31, so
    // missing samples get played too.
    if (!chance(40)) continue;
    std::vector<TSampleTick> ticks(pick(1, 10));
    for (TSampleTick& t : ticks) {
      t.ToneShift = static_cast<int16_t>(chance(30) ? pick(-300, 300) : 0);
      t.ToneAccumulate = chance(30);
      t.Amplitude = static_cast<uint8_t>(pick(0, 15));
      t.AmplitudeSlide = chance(25);
      t.AmplitudeSlideUp = chance(50);
      t.ToneOn = chance(80);
      t.NoiseOn = chance(30);
      t.EnvelopeOn = chance(30);
      t.EnvNoiseShift = static_cast<int8_t>(pick(-16, 15));
      t.EnvNoiseAccumulate = chance(30);
    }
    // The loop is drawn from the ticks that exist, so it cannot lie past the end.
    b.Sample(s, ticks, pick(0, static_cast<int>(ticks.size()) - 1));
  }
  for (int o = 1; o <= 15; ++o) {
    if (!chance(40)) continue;
    std::vector<int> items(pick(1, 12));
    // Mostly musical offsets; one in ten is wide enough to run past either end of the note range.
    for (int& v : items) v = chance(10) ? pick(-100, 100) : pick(-12, 24);
    b.Ornament(o, items, pick(0, static_cast<int>(items.size()) - 1));
  }
  const int patterns = pick(1, 4);
  for (int p = 0; p < patterns; ++p) {
    TPattern& pat = b.Pattern(p, pick(1, 40));
    for (int i = 0; i < pat.Length; ++i) {
      TPatternLine& line = pat.Items[i];
      line.Noise = static_cast<uint8_t>(chance(20) ? pick(0, 31) : 0);
      line.Envelope = static_cast<uint16_t>(pick(0, 0xFFFF));
      for (TChannelLine& cell : line.Channel) {
        if (!chance(60)) continue;
        const int r = pick(0, 99);
        // Draws 0 to 54 give a note, 55 to 64 a sound off and 65 to 99 no note.
        cell.Note = static_cast<int8_t>(r < 55 ? pick(0, 95) : r < 65 ? kSoundOff : kNoNote);
        if (chance(35)) cell.Sample = static_cast<uint8_t>(pick(1, 31));
        if (chance(15)) cell.Envelope = static_cast<uint8_t>(pick(1, 15));
        if (chance(25)) cell.Ornament = static_cast<uint8_t>(pick(0, 15));
        if (chance(30)) cell.Volume = static_cast<uint8_t>(pick(0, 15));
        if (chance(35)) {
          cell.Command = static_cast<uint8_t>(pick(1, 11));
          // Zero is drawn more often than its share because the meaning of delay 0 depends on the
          // features level.
          cell.Delay = static_cast<uint8_t>(chance(30) ? 0 : pick(1, 15));
          cell.Parameter = static_cast<uint8_t>(chance(50) ? pick(0, 255) : pick(0, 20));
          // Command 11 sets the speed; a limit of 6 keeps the traces short, and 0 is left in as
          // the value that is ignored.
          if (cell.Command == 11) cell.Parameter = static_cast<uint8_t>(pick(0, 6));
        }
      }
    }
  }
  std::vector<int> positions(pick(1, 6));
  // Only patterns that were built are drawn; the position with no pattern is left to
  // SequenceModule.
  for (int& p : positions) p = pick(0, patterns - 1);
  m.Positions.Length = static_cast<int>(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) m.Positions.Value[i] = positions[i];
  m.Positions.Loop = pick(0, m.Positions.Length - 1);
  return b.Take();
}

class ZXPlayerRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(ZXPlayerRandom, FramesMatchTheEngine) {
  auto source = RandomModule(GetParam());
  TCompiled c = CompileAndReload(*source);
  ExpectFramesMatch({&c}, 1);
}

// Range leaves out its end, so the seeds are 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, ZXPlayerRandom, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace nebrix
