// The sound output on a real sound server: what the sink receives, the heard positions, the end
// of a song, suspend and stop, a missing or vanishing device.
#include <dirent.h>
#include <gtest/gtest.h>

#include <thread>

#include "audio_rig.h"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using test_support::ExactSettings;
using test_support::FirstSound;
using test_support::NoticeLine;
using test_support::NoticePosition;
using test_support::SameAudio;
using test_support::ShortSong;
using test_support::TOutputRig;
using test_support::TSinkRecorder;

constexpr size_t kShortSongFrames = 16 * test_support::kSamplesPerInt;

std::vector<int16_t> ShortSongFromStart(TModule* song) {
  return test_support::RenderOffline(
      {song}, kShortSongFrames * 2,
      [](TPlaybackControl& c, TPlayTarget& w) { c.PrepareFromStart(&w); });
}

int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The song is heard from its first sample to its last, whatever the ring: the default and the
// small low-latency rings. Dropping a buffer, playing one twice, a drop-out (silence inserted),
// a tail cut off by closing too early: each breaks the sample-for-sample match.
TEST(SoundOutput, SongIsHeardWholeThenTheFinishedNoticeComes) {
  NEBRIX_START_SOUND_SERVER(server);
  struct Ring {
    int buffers, ms;
  };
  for (Ring ring : {Ring{3, 100}, Ring{2, 20}, Ring{3, 10}, Ring{4, 5}}) {
    SCOPED_TRACE(std::to_string(ring.buffers) + " buffers of " + std::to_string(ring.ms) + " ms");
    auto song = ShortSong();
    const std::vector<int16_t> expected = ShortSongFromStart(song.get());
    ASSERT_EQ(expected.size(), kShortSongFrames * 2) << "the song ends after 16 interrupts";

    TSettings s = ExactSettings();
    s.NumberOfBuffers = ring.buffers;
    s.BufLen_ms = ring.ms;
    TOutputRig rig({song.get()}, s);
    TSinkRecorder recorder;
    std::string why;
    ASSERT_TRUE(recorder.Start(why)) << why;
    const size_t before = recorder.Frames();

    rig.commands.PlayFromStart(&rig.Window());
    ASSERT_TRUE(rig.output.IsPlaying());
    ASSERT_TRUE(rig.listener.WaitFinished(5s)) << "the song never finished";
    EXPECT_TRUE(rig.commands.HandleOutputFinished({&rig.Window()}) == nullptr);
    EXPECT_FALSE(rig.output.IsOpen());
    EXPECT_FALSE(rig.output.IsFillerRunning());
    EXPECT_FALSE(rig.output.FinishOutput()) << "one notice, handled once";
    std::this_thread::sleep_for(100ms);
    recorder.Stop();

    const std::vector<int16_t> heard = recorder.Samples();
    const size_t start = FirstSound(heard, before);
    ASSERT_NE(start, std::string::npos) << "nothing was heard";
    EXPECT_TRUE(SameAudio(heard, start, expected, 0, kShortSongFrames));
    EXPECT_EQ(test_support::EndOfSound(heard), start + kShortSongFrames) << "sound after the end";

    // The notice came once the last sample had reached the sink (the recorder dates samples a
    // little late, by its own delay).
    const auto lastHeard = recorder.TimeOf(start + kShortSongFrames - 1);
    EXPECT_GT(rig.listener.FinishedAt(), lastHeard - 15ms);

    // Every line was shown, in order, each as it was heard.
    const std::vector<test_support::TNotice> lines = rig.listener.Lines();
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(NoticePosition(lines[i].Packed), static_cast<int>(i / 4)) << "notice " << i;
      EXPECT_EQ(NoticeLine(lines[i].Packed), static_cast<int>(i % 4)) << "notice " << i;
      const auto lineHeard = recorder.TimeOf(start + i * 2 * test_support::kSamplesPerInt);
      EXPECT_LT(std::chrono::abs(lines[i].At - lineHeard), 15ms) << "notice " << i;
    }
    EXPECT_TRUE(rig.listener.Warnings().empty());
  }
}

// A play that loops until it is stopped; waits until `lines` lines have been heard.
void PlayLooping(TOutputRig& rig, size_t lines) {
  rig.commands.SetLoopMode(1);
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(rig.output.IsPlaying());
  const auto deadline = test_support::SteadyClock::now() + 3s;
  while (rig.listener.Lines().size() < lines && test_support::SteadyClock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(rig.listener.Lines().size(), lines) << "nothing was heard";
}

TEST(SoundOutput, StopWhileSuspendedForARerollEndsWithoutTheFinishedNotice) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = ShortSong();
  TOutputRig rig({song.get()});
  PlayLooping(rig, 3);

  rig.output.SuspendPlayback();
  EXPECT_TRUE(rig.output.Suspended());
  EXPECT_EQ(rig.output.PlayedSamples(), 0u) << "suspending drops what the device had queued";
  rig.control.RerollToPos(&rig.Window(), 1, 1);
  rig.output.StopPlayback();

  EXPECT_FALSE(rig.output.IsPlaying());
  EXPECT_FALSE(rig.output.Suspended());
  EXPECT_FALSE(rig.output.IsFillerRunning());
  EXPECT_FALSE(rig.output.IsOpen());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rig.listener.FinishedCount(), 0);
  EXPECT_FALSE(rig.output.FinishOutput());

  // The output is ready for the next play.
  rig.commands.SetLoopMode(0);
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(rig.listener.WaitFinished(3s));
  EXPECT_TRUE(rig.output.FinishOutput());
  EXPECT_TRUE(rig.listener.Warnings().empty());
}

TEST(SoundOutput, StopAfterTheSongEndedDropsItsPendingNotice) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = ShortSong();
  TOutputRig rig({song.get()});
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(rig.listener.WaitFinished(3s));
  EXPECT_TRUE(rig.output.IsOpen()) << "the owner's handler closes the device";
  // The user stops (or starts another play) before the queued notice is handled.
  rig.output.StopPlayback();
  EXPECT_FALSE(rig.output.IsOpen());
  EXPECT_FALSE(rig.output.FinishOutput()) << "the stale notice must not close a later play";
}

TEST(SoundOutput, MissingDeviceWarnsOnceAndLeavesNothingRunning) {
  NEBRIX_START_SOUND_SERVER(server);
  server->Stop();
  auto song = ShortSong();
  TOutputRig rig({song.get()});
  const int threads = ThreadCount();

  rig.commands.PlayFromStart(&rig.Window());
  EXPECT_EQ(rig.listener.Warnings(), std::vector<std::string>{kDeviceBusyText});
  EXPECT_EQ(rig.listener.PlayingOffCount(), 1);
  EXPECT_EQ(rig.listener.FinishedCount(), 0);
  EXPECT_FALSE(rig.output.IsPlaying());
  EXPECT_FALSE(rig.output.IsFillerRunning());
  EXPECT_FALSE(rig.output.IsOpen());
  EXPECT_EQ(ThreadCount(), threads);

  // Once the server is back the same output finds it.
  std::string why;
  ASSERT_TRUE(server->Restart(why)) << why;
  rig.commands.PlayFromStart(&rig.Window());
  EXPECT_TRUE(rig.output.IsPlaying());
  ASSERT_TRUE(rig.listener.WaitFinished(3s));
  EXPECT_TRUE(rig.output.FinishOutput());
  EXPECT_EQ(rig.listener.Warnings().size(), 1u);
}

TEST(SoundOutput, DeviceVanishingWhilePlayingEndsThePlayAndCloseWarns) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = ShortSong();
  TOutputRig rig({song.get()});
  PlayLooping(rig, 2);

  server->Kill();
  ASSERT_TRUE(rig.listener.WaitFinished(4s)) << "the filling thread did not end";
  EXPECT_FALSE(rig.output.IsFillerRunning());
  EXPECT_FALSE(rig.output.IsPlaying());
  EXPECT_TRUE(rig.output.DeviceError());
  EXPECT_TRUE(rig.listener.Warnings().empty()) << "the warning comes with closing";

  EXPECT_EQ(rig.commands.HandleOutputFinished({&rig.Window()}), nullptr);
  EXPECT_EQ(rig.listener.Warnings(), std::vector<std::string>{kDeviceChangedText});
  EXPECT_FALSE(rig.output.IsOpen());
  EXPECT_FALSE(rig.output.DeviceError());

  // Again, but a new play comes before the notice is handled: it closes the lost play (with the
  // warning) and plays.
  std::string why;
  ASSERT_TRUE(server->Restart(why)) << why;
  rig.listener.Reset();
  PlayLooping(rig, 2);
  server->Kill();
  ASSERT_TRUE(rig.listener.WaitFinished(4s));
  ASSERT_TRUE(server->Restart(why)) << why;
  rig.commands.PlayFromStart(&rig.Window());
  EXPECT_EQ(rig.listener.Warnings(), std::vector<std::string>{kDeviceChangedText});
  EXPECT_TRUE(rig.output.IsPlaying());
  EXPECT_FALSE(rig.output.FinishOutput()) << "the lost play's notice went with it";
  rig.commands.Stop();
}

}  // namespace
}  // namespace nebrix
