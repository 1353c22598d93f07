// Sound output: plays the synthesizer on the sound card through a ring of buffers.
//
// Threads. The filling thread renders free buffers with TSynthesizer::FillBuffer and hands them
// to the device; the device's own thread (the audio callback) copies them out and marks each
// buffer free once it has been copied; the tracking thread reads every 2 ms which sample the
// listener is hearing (the device's play position, from the driver's DAC time) and reports the
// position, pattern and line recorded for that sample. The control calls (start, stop, suspend,
// resume, close) come from one owner thread, the user interface.
//
// Locks. The render lock is held by the filling thread over one pass through the ring and is
// taken by SuspendPlayback, so that the owner can reposition the player while nothing renders.
// The session lock is held by the filling thread for one interrupt step of the player and by the
// editors for one edit (TEditLock), so an edit is heard from the next interrupt and never waits
// for a buffer to be rendered. The audio callback takes no lock and allocates nothing; neither
// does the filling thread once a play has started.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_device.h"
#include "chip/synthesizer.h"
#include "model/settings.h"
#include "player/playback.h"

namespace nebrix {

inline constexpr char kDeviceBusyText[] =
    "Can't play: audio device is busy or not available. Check sound settings.";
inline constexpr char kDeviceChangedText[] =
    "Audio device settings were changed. Check audio options and try again.";
// The caption of the output's warning boxes.
inline constexpr char kOutputWarningCaption[] = "Nebrix Tracker";

// A failure of the sound device; the message is the driver's own text.
class EMultiMediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Playback news for the main window. Each call names the thread it comes from; a window
// queues them to its own thread.
class ISoundOutputListener {
 public:
  virtual ~ISoundOutputListener() = default;
  // Tracking thread: chip 1..3 is now heard at `packed` (PackPosition's form). Sent only when the
  // value changes, and not while a line is held.
  virtual void ShowPlayingLine(int chip, uint32_t packed) {}
  // Owner thread: a play could not start, or a restart took over from one; the controls that
  // were disabled for playing come back.
  virtual void PlayingOff() {}
  // Filling thread, when it ends by itself: the song has been heard to its end, or the device
  // failed. The receiver calls TSoundOutput::FinishOutput on the owner thread.
  virtual void OutputFinished() {}
  // Owner thread: a warning box (caption kOutputWarningCaption) with this text.
  virtual void ShowWarning(const std::string& text) {}
};

class TSoundOutput final : private IAudioRenderer {
 public:
  static constexpr int kMinBuffers = 2;
  static constexpr int kMaxBuffers = 10;
  static constexpr int kMinBufLenMs = 5;
  static constexpr int kMaxBufLenMs = 2000;

  // Renders through `synth`, which plays what `control` prepares; installs the session lock in
  // the synthesizer. Takes the device and buffer settings.
  TSoundOutput(TPlaybackControl& control, TSynthesizer& synth,
               const TSettings& settings = DefaultSettings());
  ~TSoundOutput() override;
  TSoundOutput(const TSoundOutput&) = delete;
  TSoundOutput& operator=(const TSoundOutput&) = delete;

  // Set while stopped.
  void SetListener(ISoundOutputListener* listener) { listener_ = listener; }
  ISoundOutputListener* Listener() const { return listener_; }
  // WODevice, NumberOfBuffers and BufLen_ms; taken by the next start.
  void ApplySettings(const TSettings& settings);
  void SetDevice(int number) { deviceNumber_ = number; }
  // count 2..10, lengthMs 5..2000; values outside are brought into range.
  void SetBuffers(int count, int lengthMs);
  int DeviceNumber() const { return deviceNumber_; }
  int NumberOfBuffers() const { return numberOfBuffers_; }
  int BufLenMs() const { return bufLenMs_; }
  // Samples per buffer at the synthesizer's sample rate.
  int BufferLength() const;

  // Opens the device for the play the control has prepared and starts the threads; takes the
  // chip clock and interrupt frequency from chip 1's module. Does nothing while the filling
  // thread runs. On failure: PlayingOff, the kDeviceBusyText warning, nothing left running.
  void StartPlayback();
  // Stops the sound and closes the device; the finished notice of the ended play is dropped.
  void StopPlayback();
  // Holds playback: waits for the filling thread's current pass, stops the stream at once
  // (what the device still had queued is dropped) and parks the filling thread until
  // ResumePlayback, which starts the stream again with the new sound. The owner may move the
  // player meanwhile. Suspend and resume come from the same thread.
  void SuspendPlayback();
  void ResumePlayback();
  bool IsFillerRunning();
  // Ends the threads and closes the device. When closing fails after the device went away,
  // shows kDeviceChangedText; other failures throw EMultiMediaError.
  void ClosePlayback();
  // The owner's handler of OutputFinished: closes the device and returns true, or returns false
  // when a stop or a new play has already dealt with that ending.
  bool FinishOutput();

  bool IsPlaying() const { return isPlaying_.load(); }
  bool Suspended() const { return suspended_.load(); }
  bool DeviceError() const { return deviceError_.load(); }
  bool IsOpen() const;

  // Samples heard since the play started or was last suspended (the device's play position).
  uint64_t HeardSamples() const;
  // Samples handed to the device over the same span.
  uint64_t PlayedSamples() const { return played_.load(std::memory_order_acquire); }
  // The packed position of chip 1..3 in the sample last heard; false before anything was heard.
  bool HeardPosition(int chip, uint32_t& packed) const;
  // The driver's buffering as it reported it, in seconds.
  double DeviceLatency() const { return device_.OutputLatency(); }

  // The lock of one interrupt step; the editors hold it for one edit (TEditLock).
  std::mutex& SessionLock() { return sessionLock_; }

 private:
  struct TBuffer {
    std::unique_ptr<uint8_t[]> Data;
    int Frames = 0;
    std::atomic<bool> Done{true};
  };
  // One audio callback: when its first frame is heard, which sample that is, and how many of
  // its frames were real (the rest was silence). Written by the callback under a sequence
  // number, read by any thread.
  struct TTimelineEntry {
    std::atomic<uint32_t> Seq{0};
    std::atomic<uint32_t> Epoch{0};
    std::atomic<int64_t> HeardAtNs{0};
    std::atomic<uint64_t> Start{0};
    std::atomic<uint32_t> Frames{0};
  };
  static constexpr int kTimelineLength = 256;

  void Render(void* out, unsigned long frames, double dacDelay) override;
  void DropQueued();
  void RecordTimeline(int64_t heardAtNs, uint64_t start, uint32_t frames);

  void FillingThread();
  void TrackingThread();
  bool WriteBuffer(int index);
  bool DeviceHealthy();
  void DeviceFailed(const std::string& text);
  bool AllBuffersDone() const;
  // Waits, without the render lock, until the last sample handed over has been heard; false
  // when a suspend or stop came first.
  bool WaitUntilHeard();
  void ResetDevice();
  void EndFiller(bool notify);
  void JoinThreads();
  bool AllocateRing();
  double SuggestedLatency() const;

  TPlaybackControl& control_;
  TSynthesizer& synth_;
  Player& player_;
  ISoundOutputListener* listener_ = nullptr;
  ISoundOutputListener silent_;

  int deviceNumber_ = 0;
  int numberOfBuffers_ = 3;
  int bufLenMs_ = 100;

  TAudioDevice device_;
  mutable std::mutex deviceMutex_;  // serialises the device calls of the threads
  std::mutex renderMutex_;          // held by the filling thread over a pass; taken by suspend
  bool renderHeld_ = false;         // the owner holds renderMutex_ (suspended)
  std::mutex sessionLock_;
  std::counting_semaphore<1 << 20> bufferEvent_{0};

  std::thread filler_;
  std::thread tracker_;
  std::mutex trackerMutex_;
  std::condition_variable trackerWake_;
  bool trackerEnd_ = false;

  std::atomic<bool> isPlaying_{false};
  std::atomic<bool> suspended_{false};
  std::atomic<bool> deviceError_{false};
  std::atomic<bool> fillerEnded_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finishPending_{false};
  bool deviceLost_ = false;  // the filling thread closed the device after a failure
  std::string lostText_;
  std::atomic<int> trackedMode_{kPlayPositions};  // the play mode and chips of this session
  std::atomic<int> trackedChips_{1};

  // The ring, sized when a play starts.
  std::unique_ptr<TBuffer[]> ring_;
  int ringSize_ = 0;
  int bufferLength_ = 0;
  int bytesPerSample_ = 4;
  uint8_t silenceByte_ = 0;
  // Buffers in the order they were written, for the callback: filled by the filling thread,
  // emptied by the callback.
  std::unique_ptr<std::atomic<int>[]> queue_;
  std::atomic<uint32_t> queueHead_{0};
  std::atomic<uint32_t> queueTail_{0};

  std::unique_ptr<std::atomic<uint32_t>[]> positionEntries_;
  size_t positionCapacity_ = 0;
  TPositionRecord positions_;

  // Callback side.
  int current_ = -1;
  int offset_ = 0;
  std::atomic<uint64_t> played_{0};
  std::atomic<uint32_t> epoch_{0};
  std::atomic<int64_t> lastCallbackNs_{0};
  std::array<TTimelineEntry, kTimelineLength> timeline_;
  std::atomic<uint64_t> timelineCount_{0};
  double sampleRate_ = 44100;
  std::array<std::atomic<uint32_t>, kMaxChips + 1> lastPosted_{};
};

// Held by an editor around one change of a module that may be playing.
class TEditLock {
 public:
  explicit TEditLock(TSoundOutput& output) : lock_(output.SessionLock()) {}

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace nebrix
