// Sequencing and cell interpretation: line timing, positions, and each special command.
#include <gtest/gtest.h>

#include "model/note_tables.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::PlayRig;
using test_support::ToneTick;

// One pattern of `lines` lines with C-4 on channel A, sample 1 a steady tone at amplitude 15.
ModuleBuilder ToneModule(int lines = 16, int speed = 3) {
  ModuleBuilder b;
  b.Speed(speed).Positions({0});
  b.Pattern(0, lines);
  b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15);
  b.Sample(1, {ToneTick(15)});
  return b;
}

std::vector<int> ToneAOf(const std::vector<TRegisters>& frames) {
  std::vector<int> out;
  for (const TRegisters& r : frames) out.push_back(r.ToneA);
  return out;
}

TEST(LineTiming, SpeedThreePlaysALineEveryThirdInterrupt) {
  ModuleBuilder b = ToneModule(4, 3);
  Player p;
  p.SelectChip(&b.Module(), 1);
  p.SetDelay(3);
  p.SetPosition(0);
  p.ResetChip(true);
  std::vector<int> codes;
  for (int i = 0; i < 7; ++i) codes.push_back(p.PlayLine());
  EXPECT_EQ(codes, (std::vector<int>{1, 0, 0, 1, 0, 0, 1}));
}

TEST(LineTiming, PositionsAdvanceAndLoop) {
  // Two positions of two-line patterns at speed 1, loop on position 1.
  ModuleBuilder b;
  b.Speed(1).Positions({0, 1}, 1);
  b.Pattern(0, 2);
  b.Pattern(1, 2);
  Player p;
  p.SelectChip(&b.Module(), 1);
  p.SetDelay(1);
  p.SetPosition(0);
  p.ResetChip(true);
  std::vector<int> codes, positions;
  for (int i = 0; i < 7; ++i) {
    codes.push_back(p.PlayModule());
    positions.push_back(p.State().CurrentPosition);
  }
  // Line 0, line 1, next position (its line 0 played in the same call), line 1, loop...
  EXPECT_EQ(codes, (std::vector<int>{1, 1, 2, 1, 3, 1, 3}));
  EXPECT_EQ(positions, (std::vector<int>{0, 0, 1, 1, 1, 1, 1}));
}

TEST(LineTiming, EmptyPositionListReportsEnd) {
  ModuleBuilder b;
  Player p;
  p.SelectChip(&b.Module(), 1);
  EXPECT_EQ(p.PlayModule(), kPlayPositionsEnd);
}

TEST(CellInterpretation, InstrumentFieldRules) {
  ModuleBuilder b = ToneModule(8, 1);
  b.Ornament(2, {0});
  b.Sample(5, {ToneTick(3)});
  b.Cell(0, 0, 0) = MakeCell(36, 1, 0, 2, 9);
  b.Cell(0, 1, 0) = MakeCell(kNoNote, 5, 0, 0, 0);   // sample without a note: ignored
  b.Cell(0, 2, 0) = MakeCell(kNoNote, 0, 0, 0, 0);   // ornament 0, envelope 0: kept
  b.Cell(0, 3, 0) = MakeCell(kNoNote, 0, 15, 0, 0);  // envelope off clears the ornament
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  const TModuleChannel& a = b.Module().Chans[0];
  rig.Step();
  EXPECT_EQ(a.Sample, 1);
  EXPECT_EQ(a.Ornament, 2);
  EXPECT_EQ(a.Volume, 9);
  rig.Step();
  EXPECT_EQ(a.Sample, 1);
  EXPECT_EQ(a.Volume, 9);  // volume 0 keeps the volume
  rig.Step();
  EXPECT_EQ(a.Ornament, 2);
  rig.Step();
  EXPECT_EQ(a.Ornament, 0);
  EXPECT_FALSE(a.EnvelopeEnabled);
}

TEST(CellInterpretation, SoundOffSilencesAndEnvelopeShapeTakesLinePeriod) {
  ModuleBuilder b = ToneModule(4, 1);
  b.Sample(1, {[] {
             TSampleTick t = ToneTick(12);
             t.EnvelopeOn = true;
             return t;
           }()});
  b.Line(0, 0).Envelope = 0x1234;
  b.Cell(0, 0, 0) = MakeCell(36, 1, 10, 0, 15);
  b.Cell(0, 1, 0) = MakeCell(kSoundOff);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  TRegisters r = rig.Step();
  EXPECT_EQ(r.EnvShape, 10);
  EXPECT_EQ(r.Envelope, 0x1234);
  EXPECT_EQ(r.AmplitudeA, 16 + 12);
  r = rig.Step();
  EXPECT_EQ(r.AmplitudeA, 0);
}

// Command 1/2 tone slides: a positive step raises the period.
TEST(SpecialCommands, ToneSlides) {
  struct Case {
    const char* name;
    int features, command, delay, parameter;
    std::vector<int> tones;
  };
  const std::vector<Case> cases = {
      {"down delay 1", 1, 1, 1, 2, {418, 420, 422, 424}},
      {"up delay 2", 1, 2, 2, 1, {418, 418, 417, 417, 416}},
      {"delay 0 level 0: no slide", 0, 1, 0, 5, {418, 418, 418}},
      {"delay 0 level 1: no slide", 1, 1, 0, 5, {418, 418, 418}},
      {"delay 0 level 2: one step", 2, 1, 0, 5, {418, 423, 423, 423}},
  };
  for (const Case& c : cases) {
    ModuleBuilder b = ToneModule(1, 16);
    b.Features(c.features);
    b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15, c.command, c.delay, c.parameter);
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(ToneAOf(rig.Run(static_cast<int>(c.tones.size()))), c.tones) << c.name;
  }
}

TEST(SpecialCommands, PortamentoReachesTargetNote) {
  // C-4 (418) then D-4 (372) with a portamento of 10 per interrupt.
  ModuleBuilder b = ToneModule(2, 7);
  b.Cell(0, 1, 0) = MakeCell(38, 0, 0, 0, 0, 3, 1, 10);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  rig.Run(7);
  // Slides 418 -> 408 ... and stops on the target when the slide passes -46.
  EXPECT_EQ(ToneAOf(rig.Run(7)), (std::vector<int>{418, 408, 398, 388, 378, 372, 372}));
  EXPECT_EQ(rig.player.ChipStates[1].Chan[0].Note, 38);
}

TEST(SpecialCommands, PortamentoKeepsRunningSlideFromLevel1) {
  // Line 0 slides down 2 per interrupt (418, 420, 422, slide 6 reached), line 1 starts a
  // portamento: from level 1 on it continues from the slide reached, at level 0 from zero.
  for (int level : {0, 1}) {
    ModuleBuilder b = ToneModule(2, 3);
    b.Features(level);
    b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15, 1, 1, 2);
    b.Cell(0, 1, 0) = MakeCell(38, 0, 0, 0, 0, 3, 1, 10);
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(ToneAOf(rig.Run(3)), (std::vector<int>{418, 420, 422}));
    EXPECT_EQ(rig.Step().ToneA, level == 0 ? 418 : 424) << "level " << level;
  }
}

TEST(SpecialCommands, PortamentoWithoutNoteReaimsFromLevel1) {
  // Line 1 starts a slow portamento C-4 -> D-4; line 2 repeats command 3 without a note.
  for (int level : {0, 1}) {
    ModuleBuilder b = ToneModule(4, 2);
    b.Features(level);
    b.Cell(0, 1, 0) = MakeCell(38, 0, 0, 0, 0, 3, 1, 1);
    b.Cell(0, 2, 0) = MakeCell(kNoNote, 0, 0, 0, 0, 3, 1, 1);
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    rig.Run(2);
    EXPECT_EQ(ToneAOf(rig.Run(2)), (std::vector<int>{418, 417}));
    // Level 0 ignores line 2 and keeps sliding towards D-4. Level 1 aims back at the current
    // note (C-4) from the slide reached (-2), climbing 1 per interrupt until it gets there.
    std::vector<int> expected =
        level == 0 ? std::vector<int>{416, 415, 414} : std::vector<int>{416, 417, 418};
    EXPECT_EQ(ToneAOf(rig.Run(3)), expected) << "level " << level;
  }
}

TEST(SpecialCommands, SampleAndOrnamentOffsets) {
  ModuleBuilder b = ToneModule(1, 8);
  b.Sample(1, {ToneTick(1), ToneTick(2), ToneTick(3), ToneTick(4)});
  b.Ornament(1, {0, 12, 24});
  b.Cell(0, 0, 0) = MakeCell(36, 1, 0, 1, 15, 4, 0, 2);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.Step().AmplitudeA, 3);

  ModuleBuilder o = ToneModule(1, 8);
  o.Ornament(1, {0, 12, 24});
  o.Cell(0, 0, 0) = MakeCell(36, 1, 0, 1, 15, 5, 0, 1);
  PlayRig rig2({&o.Module()});
  ASSERT_TRUE(rig2.Start());
  EXPECT_EQ(rig2.Step().ToneA, NoteToTone(2, 48));
}

TEST(SpecialCommands, Tremor) {
  // Two interrupts on, one off.
  ModuleBuilder b = ToneModule(1, 16);
  b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15, 6, 0, 0x21);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> amps;
  for (const TRegisters& r : rig.Run(7)) amps.push_back(r.AmplitudeA);
  EXPECT_EQ(amps, (std::vector<int>{15, 15, 0, 15, 15, 0, 15}));
}

TEST(SpecialCommands, EnvelopeSlides) {
  for (int command : {9, 10}) {
    ModuleBuilder b = ToneModule(1, 16);
    b.Line(0, 0).Envelope = 0x100;
    b.Cell(0, 0, 0) = MakeCell(36, 1, 8, 0, 15, command, 2, 3);
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    std::vector<int> periods;
    for (const TRegisters& r : rig.Run(5)) periods.push_back(r.Envelope);
    const int d = command == 9 ? 3 : -3;
    EXPECT_EQ(periods, (std::vector<int>{256, 256, 256 + d, 256 + d, 256 + 2 * d}));
  }
}

TEST(SpecialCommands, SetSpeed) {
  struct Case {
    const char* name;
    int paramA, paramC;
    std::vector<int> codes;
  };
  const std::vector<Case> cases = {
      {"line lasts the new speed at once", 2, 0, {1, 0, 1, 0, 1}},
      {"parameter 0 changes nothing", 0, 0, {1, 0, 0, 1, 0}},
      {"channel C overrides channel A", 4, 2, {1, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    ModuleBuilder b = ToneModule(8, 3);
    b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15, 11, 0, c.paramA);
    b.Cell(0, 0, 2) = MakeCell(kNoNote, 0, 0, 0, 0, c.paramC ? 11 : 0, 0, c.paramC);
    Player p;
    p.SelectChip(&b.Module(), 1);
    p.SetDelay(3);
    p.SetPosition(0);
    p.ResetChip(true);
    std::vector<int> codes;
    for (size_t i = 0; i < c.codes.size(); ++i) codes.push_back(p.PlayModule());
    EXPECT_EQ(codes, c.codes) << c.name;
  }
}

}  // namespace
}  // namespace nebrix
