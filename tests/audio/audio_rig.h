// What the sound output tests share: settings whose output can be predicted sample for sample,
// small modules, a listener that records the notices, the output with its player and commands,
// and an offline render of the same play to compare the recording with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/play_commands.h"
#include "audio/sound_output.h"
#include "chip/synthesizer.h"
#include "support/module_builder.h"
#include "support/pulse_server.h"

namespace nebrix::test_support {

// A clock of 1536000 Hz is 192000 ticks a second: exactly 4 ticks per sample at the sink's
// 48 kHz, and at 50 Hz exactly 960 samples per interrupt.
inline constexpr int kExactClock = 1536000;
inline constexpr int kExactIntFreq = 50000;
inline constexpr int kSamplesPerInt = 960;

// The quality engine without filters at the sink's format: with tone and noise off a channel
// outputs its amplitude's level, so every sample follows from the registers alone (no generator
// phase), and the sink passes it through unchanged.
inline TSettings ExactSettings() {
  TSettings s;
  s.RenderEngine = kEngineQuality;
  s.SampleRate = kSinkRate;
  s.SampleBit = 16;
  s.NumberOfChannels = 2;
  s.ChipType = 1;
  s.ChanAllocIndex = 1;
  s.GlobalVolume = 64;
  s.Filtering = false;
  s.DCType = 0;
  s.WODevice = -1;
  s.NumberOfBuffers = 3;
  s.BufLen_ms = 20;
  s.LoopMode = 0;
  return s;
}

// A tick that only sets the amplitude (no tone, no noise).
inline TSampleTick LevelTick(int amplitude) {
  TSampleTick t;
  t.Amplitude = static_cast<uint8_t>(amplitude);
  return t;
}

inline ModuleBuilder ExactModule() {
  ModuleBuilder b;
  b.Module().ChipFreq = kExactClock;
  b.Module().IntFreq = kExactIntFreq;
  b.Sample(1, {LevelTick(15)});
  return b;
}

// Positions {0, 1} of two 4-line patterns at speed 2: 8 lines, 16 interrupts. Every line plays
// a note on channel A at its own volume (15, 14, ... 8), so each line has its own level.
inline std::unique_ptr<TModule> ShortSong(int channel = 0) {
  ModuleBuilder b = ExactModule();
  b.Speed(2).Positions({0, 1});
  for (int p = 0; p < 2; ++p) {
    b.Pattern(p, 4);
    for (int l = 0; l < 4; ++l) b.Cell(p, l, channel) = MakeCell(36, 1, 0, 0, 15 - (p * 4 + l));
  }
  return b.Take();
}

struct TNotice {
  int Chip;
  uint32_t Packed;
  SteadyClock::time_point At;
};

inline int NoticePosition(uint32_t packed) {
  return static_cast<int>(packed & 511);
}
inline int NoticePattern(uint32_t packed) {
  return static_cast<int>((packed >> 9) & 255);
}
inline int NoticeLine(uint32_t packed) {
  return static_cast<int>((packed >> 17) & 511);
}

// Records what the output tells the main window. Room for the notices is made up front, so that
// recording them allocates nothing on the tracking thread.
class TRecordingListener : public ISoundOutputListener {
 public:
  TRecordingListener() { lines_.reserve(kCapacity); }

  void ShowPlayingLine(int chip, uint32_t packed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() < kCapacity) lines_.push_back({chip, packed, SteadyClock::now()});
  }
  void PlayingOff() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++playingOff_;
  }
  void OutputFinished() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
      finishedAt_ = SteadyClock::now();
    }
    changed_.notify_all();
  }
  void ShowWarning(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back(text);
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    playingOff_ = finished_ = 0;
    warnings_.clear();
  }

  bool WaitFinished(SteadyClock::duration timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return finished_ > 0; });
  }
  std::vector<TNotice> Lines(int chip = 1) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TNotice> out;
    for (const TNotice& n : lines_)
      if (n.Chip == chip) out.push_back(n);
    return out;
  }
  int PlayingOffCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playingOff_;
  }
  int FinishedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  SteadyClock::time_point FinishedAt() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishedAt_;
  }
  std::vector<std::string> Warnings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }

 private:
  static constexpr size_t kCapacity = 1 << 14;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TNotice> lines_;
  int playingOff_ = 0;
  int finished_ = 0;
  SteadyClock::time_point finishedAt_;
  std::vector<std::string> warnings_;
};

// A player, its control, a synthesizer, the output and the play commands, with one window per
// module (the first window's partners are the others).
struct TOutputRig {
  Player player;
  TPlaybackControl control{player};
  TSynthesizer synth;
  TRecordingListener listener;  // outlives the output
  TSoundOutput output;
  TPlayCommands commands{control, synth, output};
  std::vector<std::unique_ptr<TPlayTarget>> windows;

  explicit TOutputRig(std::vector<TModule*> modules, const TSettings& s = ExactSettings())
      : synth(control, s), output(control, synth, s) {
    control.SetLoopMode(s.LoopMode);
    output.SetListener(&listener);
    for (TModule* m : modules) windows.push_back(std::make_unique<TPlayTarget>(m));
    if (windows.size() > 1)
      windows[0]->SetPartners(windows[1].get(), windows.size() > 2 ? windows[2].get() : nullptr);
  }
  TPlayTarget& Window(int i = 0) { return *windows[i]; }
};

// The same play rendered without a device: `prepare` sets the control up as the command would,
// then FillBuffer runs until `frames` frames are made or every chip has finished.
template <typename Prepare>
std::vector<int16_t> RenderOffline(std::vector<TModule*> modules, size_t frames, Prepare prepare,
                                   const TSettings& s = ExactSettings()) {
  Player player;
  TPlaybackControl control(player);
  control.SetLoopMode(s.LoopMode);
  TSynthesizer synth(control, s);
  std::vector<std::unique_ptr<TPlayTarget>> windows;
  for (TModule* m : modules) windows.push_back(std::make_unique<TPlayTarget>(m));
  if (windows.size() > 1)
    windows[0]->SetPartners(windows[1].get(), windows.size() > 2 ? windows[2].get() : nullptr);
  prepare(control, *windows[0]);
  synth.SetChipClock(modules[0]->ChipFreq);
  synth.SetIntFreq(modules[0]->IntFreq);
  synth.PrepareAyumi();
  std::vector<int16_t> out(frames * kSinkChannels);
  size_t done = 0;
  while (done < frames) {
    const int n = synth.FillBuffer(out.data() + done * kSinkChannels,
                                   static_cast<int>(std::min<size_t>(4096, frames - done)));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done * kSinkChannels);
  return out;
}

// The first frame at or after `from` that is not silent, or npos.
inline size_t FirstSound(const std::vector<int16_t>& s, size_t from = 0) {
  for (size_t f = from; f * 2 + 1 < s.size(); ++f)
    if (s[f * 2] != 0 || s[f * 2 + 1] != 0) return f;
  return std::string::npos;
}
// One past the last frame that is not silent, or 0.
inline size_t EndOfSound(const std::vector<int16_t>& s) {
  for (size_t f = s.size() / 2; f-- > 0;)
    if (s[f * 2] != 0 || s[f * 2 + 1] != 0) return f + 1;
  return 0;
}

// Compares `frames` frames of the recording from frame `at` with the expected audio from frame
// `from`; on a difference says where.
inline ::testing::AssertionResult SameAudio(const std::vector<int16_t>& recorded, size_t at,
                                            const std::vector<int16_t>& expected, size_t from,
                                            size_t frames) {
  if ((at + frames) * 2 > recorded.size())
    return ::testing::AssertionFailure()
           << "the recording holds " << recorded.size() / 2 << " frames, needed " << at + frames;
  if ((from + frames) * 2 > expected.size())
    return ::testing::AssertionFailure() << "expected audio too short";
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) {
      if (recorded[(at + f) * 2 + c] != expected[(from + f) * 2 + c])
        return ::testing::AssertionFailure()
               << "frame " << f << " (recorded " << at + f << ", expected " << from + f
               << ") channel " << c << ": heard " << recorded[(at + f) * 2 + c] << ", expected "
               << expected[(from + f) * 2 + c];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace nebrix::test_support
