// Play modes, looping, the choice of playing chips, silent replay and playing times.
#include <gtest/gtest.h>

#include "player/play_time.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::PlayRig;
using test_support::ToneTick;

// Positions {0} of one pattern of `lines` lines at speed 1, a tone on channel A.
ModuleBuilder Short(int lines, std::initializer_list<int> positions = {0}) {
  ModuleBuilder b;
  // At speed 1 a line lasts one interrupt, so a test that keeps this speed can count lines by
  // counting steps.
  b.Speed(1).Positions(positions);
  b.Pattern(0, lines);
  b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 0, 15);
  b.Sample(1, {ToneTick(15)});
  return b;
}

// The choice takes the partners in order and ends at the first one without positions. A second
// partner that could play is left out when the first cannot, which gives one chip instead of two.
TEST(PlayingWindows, ChosenByPartnersWithPositions) {
  ModuleBuilder a = Short(4), b = Short(4), empty;
  TPlayTarget w1(&a.Module()), w2(&b.Module()), w3(&empty.Module());
  Player player;
  TPlaybackControl control(player);

  w1.SetPartners(&w2, &w3);  // the second partner has no positions: two chips
  EXPECT_EQ(control.ChoosePlayingWindows(&w1), 2);
  // Playing windows are indexed from 1 like the chips, so index 2 is the window behind the second
  // chip.
  EXPECT_EQ(control.PlayingWindows[2], &w2);

  w1.SetPartners(&w3, &w2);  // no first partner with positions: one chip
  EXPECT_EQ(control.ChoosePlayingWindows(&w1), 1);

  TPlayTarget w4(&b.Module());
  w1.SetPartners(&w2, &w4);
  EXPECT_EQ(control.ChoosePlayingWindows(&w1), 3);

  // A play from the start needs positions everywhere.
  TPlayTarget alone(&empty.Module());
  EXPECT_FALSE(control.PrepareFromStart(&alone));
  // ChoosePlayingWindows dropped w3 as first partner and went on with one chip. PrepareFromStart
  // refuses in the same situation, although w1 itself has positions.
  w1.SetPartners(&w3);
  EXPECT_FALSE(control.PrepareFromStart(&w1));
}

TEST(Looping, EndOfPositionsBySwitches) {
  struct Case {
    const char* name;
    int loopMode, openWindows;
    bool finishes;
  };
  const std::vector<Case> cases = {
      {"no looping", 0, 1, true},
      {"loop the module", 1, 3, false},
      {"loop all with one window loops", 2, 1, false},
      {"loop all with two windows ends", 2, 2, true},
  };
  for (const Case& c : cases) {
    ModuleBuilder b = Short(2);
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    rig.control.SetLoopMode(c.loopMode);
    rig.control.OpenWindowCount = c.openWindows;
    rig.Run(2);
    EXPECT_FALSE(rig.control.AllFinished) << c.name;
    const TRegisters& r = rig.Step();  // the list runs out here
    EXPECT_EQ(rig.control.AllFinished, c.finishes) << c.name;
    EXPECT_EQ(rig.control.RealEnd, c.finishes) << c.name;
    EXPECT_EQ(r.AmplitudeA, c.finishes ? 0 : 15) << c.name;
  }
}

TEST(Looping, SwitchesExcludeEachOther) {
  Player player;
  TPlaybackControl control(player);
  // Both switches are views of one loop mode, so turning one on turns the other off and the later
  // call wins.
  control.SetLoopAllowedAll(true);
  EXPECT_FALSE(control.LoopAllowed());
  control.SetLoopAllowed(true);
  EXPECT_FALSE(control.LoopAllowedAll());
  EXPECT_EQ(control.LoopMode(), 1);
}

TEST(PatternMode, EndOfPattern) {
  // Positions 0 and 1 name patterns 0 and 1; pattern mode plays pattern 0 from position 0.
  struct Case {
    const char* name;
    int loopMode;
    bool enter;
    bool finishes;
    int positionAfter, lineAfter;
  };
  const std::vector<Case> cases = {
      {"no looping: silent end", 0, false, true, 0, 2},
      {"looping repeats the pattern", 1, false, false, 0, 1},
      {"Enter held moves to the next position", 0, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    ModuleBuilder b = Short(2, {0, 1});
    b.Pattern(1, 3);
    PlayRig rig({&b.Module()});
    rig.control.SetLoopMode(c.loopMode);
    rig.Window().SetCursor(0, 0);
    rig.Window().SetEnterHeld(c.enter);
    ASSERT_TRUE(rig.control.PreparePatternFromStart(&rig.Window()));
    rig.Run(3);
    EXPECT_EQ(rig.control.Finished[1], c.finishes) << c.name;
    EXPECT_EQ(rig.player.ChipStates[1].CurrentPosition, c.positionAfter) << c.name;
    EXPECT_EQ(rig.player.ChipStates[1].CurrentLine, c.lineAfter) << c.name;
  }
}

TEST(PatternMode, PlayNextPositionWithoutLoopRestartsLastPattern) {
  ModuleBuilder b = Short(2, {0});
  Player p;
  p.SelectChip(&b.Module(), 1);
  p.SetDelay(1);
  p.SetPosition(0);
  p.ResetChip(true);
  p.PlayLine();
  p.PlayLine();
  EXPECT_EQ(p.PlayLine(), kPlayPatternEnd);
  EXPECT_EQ(p.PlayNextPosition(false), kPlayNewLine);
  EXPECT_EQ(p.State().CurrentLine, 1);
  EXPECT_EQ(p.State().CurrentPosition, 0);
}

TEST(HeldLine, DelayDoesNotCountWhileHeldAndPlaying) {
  ModuleBuilder b = Short(4);
  // Replaces the speed 1 of Short by two interrupts a line, so that there is an interrupt between
  // two lines to hold. SetDelay gives the player the same 2.
  b.Speed(2);
  Player p;
  p.SelectChip(&b.Module(), 1);
  p.SetDelay(2);
  p.SetPosition(0);
  p.ResetChip(true);
  EXPECT_EQ(p.PlayLine(), kPlayNewLine);
  p.HoldLine = true;
  p.SoundPlaying = true;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.PlayLine(), kPlayInterrupt);
  p.SoundPlaying = false;  // held but not playing: counts again
  EXPECT_EQ(p.PlayLine(), kPlayInterrupt);
  EXPECT_EQ(p.PlayLine(), kPlayNewLine);
}

// A module with speed changes, slides, envelopes and ornaments across four positions, for the
// silent replay tests.
ModuleBuilder BusySong() {
  ModuleBuilder b;
  b.Speed(3).Positions({0, 1, 0, 2}, 1);
  for (int p = 0; p < 3; ++p) {
    b.Pattern(p, 8 + p);
    for (int l = 0; l < 8 + p; ++l) {
      b.Cell(p, l, l % 3) = MakeCell(24 + (l * 5 + p * 7) % 48, 1 + l % 2, l % 4 == 0 ? 10 : 0,
                                     l % 3, 15 - l % 5, l % 6 == 1 ? 1 : 0, 1, 3);
      b.Line(p, l).Envelope = static_cast<uint16_t>(100 + l);
      b.Line(p, l).Noise = static_cast<uint8_t>(l * 3);
    }
  }
  // The loop filled this cell without a command. Command 11 now sets speed 2 from here on, so a
  // replay that missed this line would reach later lines at the wrong interrupt.
  b.Cell(1, 2, 2).Command = 11;
  b.Cell(1, 2, 2).Parameter = 2;
  b.Cell(2, 4, 0).Command = 9;
  b.Cell(2, 4, 0).Delay = 1;
  b.Cell(2, 4, 0).Parameter = 5;
  TSampleTick t1 = ToneTick(13, 2);
  t1.ToneAccumulate = true;
  TSampleTick t2 = ToneTick(9);
  t2.EnvelopeOn = true;
  t2.NoiseOn = true;
  t2.EnvNoiseShift = 3;
  b.Sample(1, {t1, t2, ToneTick(7)}, 1);
  b.Sample(2, {t2, t1}, 0);
  b.Ornament(1, {0, 4, 7}, 0);
  b.Ornament(2, {12, 0}, 1);
  return b;
}

bool SameRegisters(const TRegisters& a, const TRegisters& b) {
  return a.Bytes() == b.Bytes();
}

TEST(Reroll, PlayFromLineEqualsPlayingFromStart) {
  ModuleBuilder song = BusySong();
  ModuleBuilder partner = BusySong();
  // With 4 against 3 interrupts a line at the start, the two chips stand at different lines at the
  // same moment. The reroll must therefore align them by interrupts, not by lines.
  partner.Module().Speed = 4;

  // Reference: play from the start and note the interrupt at which line 5 of position 3 is
  // played, with the registers from then on.
  PlayRig ref({&song.Module(), &partner.Module()});
  ASSERT_TRUE(ref.Start());
  std::vector<TRegisters> expected1, expected2;
  int intCount = -1;
  // The bound of 2000 ends the search if the line is never reached. intCount then stays -1 and the
  // assertion after the loop fails.
  for (int i = 0; i < 2000 && expected1.size() < 20; ++i) {
    const TChipState& st = ref.player.ChipStates[1];
    const bool before = st.CurrentPosition == 3 && st.CurrentLine == 6;
    ref.Step();
    if (intCount < 0 && !before && st.CurrentPosition == 3 && st.CurrentLine == 6)
      intCount = st.IntCount;
    if (intCount >= 0) {
      expected1.push_back(ref.player.Registers[1]);
      expected2.push_back(ref.player.Registers[2]);
    }
  }
  ASSERT_GT(intCount, 0);

  PlayRig rig({&song.Module(), &partner.Module()});
  // The reroll tests call no Start, so the windows that are to play along have to be chosen first.
  rig.control.ChoosePlayingWindows(&rig.Window());
  rig.Window().SetCursor(3, 5);
  rig.control.RerollToLine(&rig.Window(), 1);
  EXPECT_TRUE(rig.control.RenderFirst);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, intCount);
  EXPECT_EQ(rig.player.ChipStates[2].IntCount, intCount);
  // The reroll computed the first interrupt; the play goes on from the next.
  EXPECT_TRUE(SameRegisters(rig.player.Registers[1], expected1[0]));
  EXPECT_TRUE(SameRegisters(rig.player.Registers[2], expected2[0]));
  for (size_t i = 1; i < expected1.size(); ++i) {
    rig.Step();
    ASSERT_TRUE(SameRegisters(rig.player.Registers[1], expected1[i])) << "interrupt " << i;
    ASSERT_TRUE(SameRegisters(rig.player.Registers[2], expected2[i])) << "interrupt " << i;
  }
}

TEST(Reroll, LineZeroOfPositionZero) {
  ModuleBuilder song = BusySong();
  PlayRig rig({&song.Module()});
  rig.control.ChoosePlayingWindows(&rig.Window());
  rig.Window().SetCursor(0, 0);
  rig.control.RerollToLine(&rig.Window(), 1);
  EXPECT_FALSE(rig.control.RenderFirst);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, 0);

  rig.control.RerollToLine0(&rig.Window(), 1);
  EXPECT_TRUE(rig.control.RenderFirst);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, 1);
  EXPECT_EQ(rig.player.ChipStates[1].CurrentLine, 1);
}

TEST(Reroll, UnreachableTargetsStop) {
  // Position 1 names an absent pattern, so position 3 can never be reached; a cursor line beyond
  // the pattern's end is clamped to its last line.
  ModuleBuilder song = BusySong();
  song.Positions({0, 5, 1, 2});
  PlayRig rig({&song.Module()});
  rig.control.ChoosePlayingWindows(&rig.Window());
  rig.Window().SetCursor(3, 2);
  rig.control.RerollToLine(&rig.Window(), 1);
  EXPECT_EQ(rig.player.ChipStates[1].CurrentPosition, 1);

  ModuleBuilder song2 = BusySong();
  PlayRig rig2({&song2.Module()});
  rig2.control.ChoosePlayingWindows(&rig2.Window());
  rig2.Window().SetCursor(1, 200);
  rig2.control.RerollToLine(&rig2.Window(), 1);
  EXPECT_EQ(rig2.player.ChipStates[1].CurrentPosition, 1);
  EXPECT_EQ(rig2.player.ChipStates[1].CurrentLine, 9);  // pattern 1 has 9 lines

  // A module whose only position is absent still lets RerollToInt end.
  ModuleBuilder absent;
  absent.Positions({7});
  PlayRig rig3({&absent.Module()});
  rig3.control.ChoosePlayingWindows(&rig3.Window());
  // With looping on, the end of the positions does not stop the replay, so the interrupt count has
  // to grow even though no line can be played.
  rig3.control.SetLoopMode(1);
  rig3.control.RerollToInt(&rig3.Window(), 1000, 1);
  EXPECT_GE(rig3.player.ChipStates[1].IntCount, 1000);
}

TEST(Reroll, PartnerBeyondItsEndIsFinishedAndSilent) {
  ModuleBuilder longSong = BusySong();
  ModuleBuilder shortSong = Short(3);
  PlayRig rig({&longSong.Module(), &shortSong.Module()});
  rig.control.ChoosePlayingWindows(&rig.Window());
  rig.Window().SetCursor(2, 0);
  // The partner lasts three interrupts, while position 0 of the long song alone takes 8 lines at
  // speed 3, or 24 interrupts. The partner has run out well before position 2.
  rig.control.RerollToPos(&rig.Window(), 2, 1);
  EXPECT_TRUE(rig.control.RenderFirst);
  EXPECT_EQ(rig.player.ChipStates[1].CurrentPosition, 2);
  EXPECT_FALSE(rig.control.Finished[1]);
  EXPECT_TRUE(rig.control.Finished[2]);
  EXPECT_EQ(rig.player.Registers[2].AmplitudeA, 0);
}

TEST(PlayTime, LinesSpeedsAndAbsentPatterns) {
  // Pattern 0: 4 lines, line 1 sets speed 5 on channel B (channel C's 0 parameter is ignored).
  ModuleBuilder b;
  b.Speed(3).Positions({0, 3, 0});
  b.Pattern(0, 4);
  b.Cell(0, 1, 1) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 5);
  b.Cell(0, 1, 2) = MakeCell(kNoNote, 0, 0, 0, 0, 11, 0, 0);
  // Position 0: 3 + 5 + 5 + 5 = 18; position 1 (absent): 64 * 5 = 320; position 2: 4 * 5 = 20.
  EXPECT_EQ(ModuleLength(b.Module()), 18 + 320 + 20);
  int speed = 0;
  EXPECT_EQ(PositionStart(b.Module(), 2, speed), 338);
  EXPECT_EQ(speed, 5);
  speed = 3;
  EXPECT_EQ(LineOffset(b.Module(), 0, speed, 2), 8);
  EXPECT_EQ(speed, 5);

  struct Case {
    long t;
    int position, line;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 1}, Case{8, 0, 2}, Case{18, 1, 0},
                        Case{18 + 12, 1, 2}, Case{338, 2, 0}, Case{358, -1, 0}}) {
    int position = 99, line = 99;
    TimeToPosition(b.Module(), c.t, position, line);
    EXPECT_EQ(position, c.position) << "t=" << c.t;
    EXPECT_EQ(line, c.line) << "t=" << c.t;
  }

  ModuleBuilder onlyAbsent;
  onlyAbsent.Speed(6).Positions({2, 2});
  EXPECT_EQ(ModuleLength(onlyAbsent.Module()), 2 * 64 * 6);
}

TEST(PlayerModule, FreeingAModuleClearsThePlayersReference) {
  auto m = NewModule();
  Player player;
  player.SelectChip(m.get(), 1);
  // Freed while still selected: the call empties the owning pointer and also the player's plain
  // pointer, which would otherwise dangle. The note lookup then answers 0 instead of reading a
  // module.
  FreeModule(m, player);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(player.CurrentModule, nullptr);
  EXPECT_EQ(player.CurrentToneToNote(26), 0);
}

}  // namespace
}  // namespace nebrix
