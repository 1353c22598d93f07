// The play commands through a real sound server: what is heard after each command, compared
// sample for sample with the same moment of an offline play from the start.
#include <gtest/gtest.h>

#include <thread>

#include "audio_rig.h"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using test_support::ExactModule;
using test_support::FirstSound;
using test_support::kSamplesPerInt;
using test_support::LevelTick;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::NoticeLine;
using test_support::NoticePosition;
using test_support::SameAudio;
using test_support::SteadyClock;
using test_support::TOutputRig;
using test_support::TSinkRecorder;

// Starts recording the sink; the frames recorded before the command go in `from`.
#define START_RECORDING(recorder, from)      \
  TSinkRecorder recorder;                    \
  {                                          \
    std::string why;                         \
    ASSERT_TRUE(recorder.Start(why)) << why; \
  }                                          \
  const size_t from = recorder.Frames()

void WaitLines(TOutputRig& rig, size_t count, int chip = 1) {
  const auto deadline = SteadyClock::now() + 3s;
  while (rig.listener.Lines(chip).size() < count && SteadyClock::now() < deadline)
    std::this_thread::sleep_for(5ms);
}

// Positions 0..3 play patterns 0, 1, 0, 2 at speed 2; line 2 of pattern 1 sets speed 3. Before
// line 5 of position 3: 4 lines x 2 + (2 x 2 + 2 x 3) + 4 x 3 + 5 x 3 = 45 interrupts.
// Channel A plays a sample whose level steps down and loops, with notes only on some lines and
// volume changes on others, so its level at any moment depends on what came before; channel B
// holds one note from the start, so the sound never stops.
std::unique_ptr<TModule> HistorySong() {
  ModuleBuilder b = ExactModule();
  b.Speed(2).Positions({0, 1, 0, 2});
  b.Sample(1, {LevelTick(15), LevelTick(12), LevelTick(9), LevelTick(6)}, 1);
  b.Sample(2, {LevelTick(5)});
  b.Pattern(0, 4);
  b.Pattern(1, 4);
  b.Pattern(2, 8);
  b.Cell(0, 0, 1) = MakeCell(40, 2, 0, 0, 15);  // channel B, pattern 0 line 0
  b.Cell(0, 0, 0) = MakeCell(36, 1, 0, 0, 15);
  b.Cell(0, 2, 0) = MakeCell(-1, 0, 0, 0, 11);  // a volume change alone
  b.Cell(1, 1, 0) = MakeCell(38, 1, 0, 0, 13);
  b.Cell(1, 2, 0) = MakeCell(-1, 0, 0, 0, 0, 11, 0, 3);  // speed 3
  b.Cell(2, 3, 0) = MakeCell(-1, 0, 0, 0, 9);
  b.Cell(2, 6, 0) = MakeCell(36, 1, 0, 0, 14);
  return b.Take();
}

TEST(PlayCommands, PlayFromLineSoundsAsTheSameMomentOfAPlayFromTheStart) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = HistorySong();
  const std::vector<int16_t> fromStart =
      test_support::RenderOffline({song.get()}, 60 * kSamplesPerInt,
                             [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); });
  ASSERT_EQ(fromStart.size(), 54u * kSamplesPerInt * 2) << "45 interrupts, then 3 lines of 3";

  TOutputRig rig({song.get()});
  rig.Window().SetCursor(3, 5);
  START_RECORDING(recorder, before);
  rig.commands.PlayFromLine(&rig.Window());
  ASSERT_TRUE(rig.listener.WaitFinished(3s));
  EXPECT_TRUE(rig.output.FinishOutput());
  std::this_thread::sleep_for(50ms);
  recorder.Stop();

  // Lines 5..7 of position 3 remain: 9 interrupts.
  const std::vector<int16_t> heard = recorder.Samples();
  const size_t start = FirstSound(heard, before);
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(SameAudio(heard, start, fromStart, 45 * kSamplesPerInt, 9 * kSamplesPerInt));
  EXPECT_EQ(test_support::EndOfSound(heard), start + 9 * kSamplesPerInt);
  const std::vector<test_support::TNotice> lines = rig.listener.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(NoticePosition(lines.front().Packed), 3);
  EXPECT_EQ(NoticeLine(lines.front().Packed), 5);
}

TEST(PlayCommands, LoopingGoesOnAtTheLoopPosition) {
  NEBRIX_START_SOUND_SERVER(server);
  // Positions 0, 1, 2 of 2-line patterns at speed 2 (4 interrupts each), looping to position 1.
  ModuleBuilder b = ExactModule();
  b.Speed(2).Positions({0, 1, 2}, 1);
  for (int p = 0; p < 3; ++p) {
    b.Pattern(p, 2);
    b.Cell(p, 0, 0) = MakeCell(36, 1, 0, 0, 15 - 3 * p);
    b.Cell(p, 1, 0) = MakeCell(36, 1, 0, 0, 14 - 3 * p);
  }
  auto song = b.Take();
  TSettings s = test_support::ExactSettings();
  s.LoopMode = 1;
  const size_t frames = 28 * kSamplesPerInt;  // the song, then two passes of the loop
  const std::vector<int16_t> expected = test_support::RenderOffline(
      {song.get()}, frames, [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); }, s);
  ASSERT_EQ(expected.size(), frames * 2) << "a looping song does not end";

  TOutputRig rig({song.get()}, s);
  START_RECORDING(recorder, before);
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(recorder.WaitForFrames(before + frames + 48000, 4s));
  EXPECT_EQ(rig.listener.FinishedCount(), 0);
  rig.commands.Stop();
  recorder.Stop();

  const std::vector<int16_t> heard = recorder.Samples();
  const size_t start = FirstSound(heard, before);
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(SameAudio(heard, start, expected, 0, frames));

  std::vector<int> positions;
  for (const test_support::TNotice& n : rig.listener.Lines())
    if (positions.empty() || positions.back() != NoticePosition(n.Packed))
      positions.push_back(NoticePosition(n.Packed));
  ASSERT_GE(positions.size(), 7u);
  EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 7),
            (std::vector<int>{0, 1, 2, 1, 2, 1, 2}));
}

TEST(PlayCommands, TwoChipsPlayInStep) {
  NEBRIX_START_SOUND_SERVER(server);
  // Chip 1: the short song on channel A (8 lines of 2 interrupts). Chip 2: one pattern of 16
  // one-interrupt lines on channel C, each at its own volume.
  auto first = test_support::ShortSong(0);
  ModuleBuilder b = ExactModule();
  b.Speed(1).Positions({0});
  b.Pattern(0, 16);
  for (int l = 0; l < 16; ++l) b.Cell(0, l, 2) = MakeCell(40, 1, 0, 0, 1 + (l * 7) % 15);
  auto second = b.Take();
  const size_t frames = 16 * kSamplesPerInt;
  const std::vector<int16_t> expected =
      test_support::RenderOffline({first.get(), second.get()}, frames * 2,
                             [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); });
  ASSERT_EQ(expected.size(), frames * 2);

  TOutputRig rig({first.get(), second.get()});
  START_RECORDING(recorder, before);
  rig.commands.PlayFromStart(&rig.Window());
  EXPECT_EQ(rig.control.NumberOfChips, 2);
  ASSERT_TRUE(rig.listener.WaitFinished(3s));
  EXPECT_TRUE(rig.output.FinishOutput());
  std::this_thread::sleep_for(50ms);
  recorder.Stop();

  const std::vector<int16_t> heard = recorder.Samples();
  const size_t start = FirstSound(heard, before);
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(SameAudio(heard, start, expected, 0, frames));

  // Each chip's lines are shown as they are heard: chip 2's line 2k with chip 1's line k.
  const auto one = rig.listener.Lines(1), two = rig.listener.Lines(2);
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(two.size(), 16u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(NoticeLine(two[2 * k].Packed), static_cast<int>(2 * k));
    EXPECT_LT(std::chrono::abs(two[2 * k].At - one[k].At), 6ms) << "line " << k;
  }
}

// A held line sounds until its key is released; the next one reuses the open device.
TEST(PlayCommands, HeldLinesSoundUntilReleasedAndReuseTheDevice) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = test_support::ShortSong();
  const std::vector<int16_t> fromStart =
      test_support::RenderOffline({song.get()}, 16 * kSamplesPerInt,
                             [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); });
  // Lines 1 and 3 of pattern 0 start at interrupts 2 and 6; their levels hold for the line.
  const int16_t line1 = fromStart[2 * kSamplesPerInt * 2];
  const int16_t line3 = fromStart[6 * kSamplesPerInt * 2];
  ASSERT_NE(line1, line3);

  TOutputRig rig({song.get()});
  START_RECORDING(recorder, before);
  rig.commands.RestartPlayingLine(&rig.Window(), 1);
  EXPECT_EQ(rig.control.PlayMode, kPlayHeldLine);
  std::this_thread::sleep_for(300ms);
  rig.commands.ReleaseLine();
  EXPECT_TRUE(rig.output.Suspended());
  EXPECT_TRUE(rig.output.IsOpen()) << "the device stays open for the next key";
  std::this_thread::sleep_for(150ms);
  const size_t second = recorder.Frames();
  rig.commands.RestartPlayingLine(&rig.Window(), 3);
  EXPECT_FALSE(rig.output.Suspended());
  std::this_thread::sleep_for(300ms);
  rig.commands.ReleaseLine();
  std::this_thread::sleep_for(100ms);
  recorder.Stop();
  rig.commands.Stop();
  EXPECT_FALSE(rig.output.IsOpen());
  EXPECT_EQ(rig.listener.FinishedCount(), 0) << "a held line never ends by itself";
  EXPECT_TRUE(rig.listener.Lines().empty()) << "no lines are shown for a held line";

  const std::vector<int16_t> heard = recorder.Samples();
  // Each key: its line's level for as long as it was held (about 300 ms), then silence.
  for (auto [from, level] : {std::pair{before, line1}, std::pair{second, line3}}) {
    const size_t start = FirstSound(heard, from);
    ASSERT_NE(start, std::string::npos);
    size_t end = start;
    while (end * 2 < heard.size() && heard[end * 2] == level) ++end;
    EXPECT_NEAR(static_cast<double>(end - start), 0.3 * test_support::kSinkRate, 0.06 * 48000);
    EXPECT_EQ(FirstSound(heard, end),
              from == before ? FirstSound(heard, second) : std::string::npos)
        << "silence after the release";
  }
}

// An edit made while the song plays is heard from the next interrupt: the level changes on an
// interrupt boundary, to what the edited sample gives.
TEST(PlayCommands, AnEditIsHeardFromTheNextInterrupt) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = test_support::ShortSong();
  auto edited = test_support::ShortSong();
  edited->Samples[1]->Items[0] = LevelTick(7);
  const auto level = [](TModule* m) {
    return test_support::RenderOffline({m}, kSamplesPerInt, [](TPlaybackControl& c, TPlayTarget& w) {
      c.PrepareFromStart(&w);
    })[0];
  };
  const int16_t before = level(song.get()), after = level(edited.get());
  ASSERT_NE(before, after);

  TOutputRig rig({song.get()});
  START_RECORDING(recorder, from);
  rig.commands.RestartPlayingLine(&rig.Window(), 0);
  std::this_thread::sleep_for(150ms);
  {
    TEditLock lock(rig.output);
    song->Samples[1]->Items[0] = LevelTick(7);
  }
  std::this_thread::sleep_for(150ms);
  rig.commands.Stop();
  recorder.Stop();

  const std::vector<int16_t> heard = recorder.Samples();
  const size_t start = FirstSound(heard, from);
  ASSERT_NE(start, std::string::npos);
  size_t change = start;
  while (change * 2 < heard.size() && heard[change * 2] == before) ++change;
  ASSERT_LT(change * 2, heard.size());
  EXPECT_EQ(heard[change * 2], after);
  EXPECT_EQ((change - start) % kSamplesPerInt, 0u) << "changed within an interrupt";
  EXPECT_GT(change - start, 4u * kSamplesPerInt);
}

// A note entered on a line sounds with the sample and volume in force there, which only a
// replay from the start knows; the line alone has just the note.
TEST(PlayCommands, AnEnteredNoteSoundsWithTheInstrumentsInForce) {
  NEBRIX_START_SOUND_SERVER(server);
  ModuleBuilder b = ExactModule();
  b.Speed(2).Positions({0});
  b.Sample(2, {LevelTick(10)});
  b.Pattern(0, 4);
  b.Cell(0, 0, 0) = MakeCell(36, 2, 0, 0, 9);
  b.Cell(0, 2, 0) = MakeCell(38);
  auto song = b.Take();
  const std::vector<int16_t> fromStart =
      test_support::RenderOffline({song.get()}, 8 * kSamplesPerInt,
                             [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); });
  const int16_t inForce = fromStart[4 * kSamplesPerInt * 2];  // line 2 starts at interrupt 4

  TOutputRig rig({song.get()});
  START_RECORDING(recorder, from);
  rig.commands.RestartPlayingNote(&rig.Window(), 2);
  EXPECT_EQ(rig.control.PlayMode, kPlayHeldLine);
  std::this_thread::sleep_for(150ms);
  rig.commands.ReleaseLine();
  rig.commands.Stop();
  recorder.Stop();
  const std::vector<int16_t> heard = recorder.Samples();
  const size_t start = FirstSound(heard, from);
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(heard[start * 2], inForce);
  EXPECT_EQ(heard[(start + 5 * kSamplesPerInt) * 2], inForce) << "the note holds";
}

TEST(PlayCommands, PlayStopStartsAndStopsAndSwitchesWindows) {
  NEBRIX_START_SOUND_SERVER(server);
  auto a = test_support::ShortSong(), b = test_support::ShortSong(1);
  TOutputRig rig({a.get()});
  TPlayTarget other(b.get());
  rig.commands.SetLoopMode(1);

  rig.commands.PlayStop(&rig.Window());
  EXPECT_TRUE(rig.commands.IsWindowPlaying(&rig.Window()));
  rig.commands.PlayStop(&rig.Window());  // Space again in the same window: stops
  EXPECT_FALSE(rig.output.IsPlaying());
  EXPECT_FALSE(rig.output.IsOpen());

  rig.commands.PlayStop(&rig.Window());
  rig.commands.PlayStop(&other);  // in another window: stops the first, plays the second
  EXPECT_TRUE(rig.commands.IsWindowPlaying(&other));
  EXPECT_FALSE(rig.commands.IsWindowPlaying(&rig.Window()));
  // "Play from Line" does nothing in the window that plays: the play goes on undisturbed.
  std::this_thread::sleep_for(100ms);
  other.SetCursor(1, 2);
  const uint64_t heard = rig.output.HeardSamples();
  ASSERT_GT(heard, 0u);
  rig.commands.PlayFromLine(&other);
  EXPECT_TRUE(rig.commands.IsWindowPlaying(&other));
  EXPECT_GE(rig.output.HeardSamples(), heard);

  // Clicking a position while the song plays moves the play there.
  rig.commands.RestartPlayingPos(&other, 1);
  const size_t moved = rig.listener.Lines().size();
  WaitLines(rig, moved + 1);
  const auto after = rig.listener.Lines();
  ASSERT_GT(after.size(), moved);
  EXPECT_EQ(NoticePosition(after[moved].Packed), 1);
  EXPECT_EQ(NoticeLine(after[moved].Packed), 0);

  // A module without positions: nothing plays.
  ModuleBuilder empty;
  TPlayTarget none(&empty.Module());
  rig.commands.Stop();
  rig.commands.PlayStop(&none);
  EXPECT_FALSE(rig.output.IsPlaying());
  rig.commands.PlayFromStart(&none);
  EXPECT_FALSE(rig.output.IsPlaying());
}

TEST(PlayCommands, LoopingAllPlaysTheOpenWindowsInTurn) {
  NEBRIX_START_SOUND_SERVER(server);
  auto a = test_support::ShortSong(), b = test_support::ShortSong(2);
  TOutputRig rig({a.get()});
  TPlayTarget second(b.get());
  const std::vector<IPlayWindow*> open = {&rig.Window(), &second};
  rig.commands.SetOpenWindowCount(2);
  rig.commands.ToggleLoopingAll();
  EXPECT_TRUE(rig.control.LoopAllowedAll());
  EXPECT_FALSE(rig.control.LoopAllowed());

  rig.commands.PlayFromStart(&rig.Window());
  for (IPlayWindow* next : {open[1], open[0], open[1]}) {
    ASSERT_TRUE(rig.listener.WaitFinished(3s));
    rig.listener.Reset();
    EXPECT_EQ(rig.commands.HandleOutputFinished(open), next);
    EXPECT_TRUE(rig.commands.IsWindowPlaying(next));
  }
  rig.commands.Stop();

  // With one window open the song loops instead.
  rig.commands.SetOpenWindowCount(1);
  rig.listener.Reset();
  rig.commands.PlayFromStart(&rig.Window());
  EXPECT_FALSE(rig.listener.WaitFinished(600ms));
  rig.commands.Stop();
}

}  // namespace
}  // namespace nebrix
