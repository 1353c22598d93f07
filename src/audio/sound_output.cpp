#include "audio/sound_output.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace nebrix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The filling thread's nice value, when the system grants it.
constexpr int kFillerNice = -10;

// How long the device may go without asking for sound before it counts as gone.
constexpr int64_t kStallNs = 1'500'000'000;

}  // namespace

TSoundOutput::TSoundOutput(TPlaybackControl& control, TSynthesizer& synth,
                           const TSettings& settings)
    : control_(control), synth_(synth), player_(control.GetPlayer()) {
  ApplySettings(settings);
  synth_.SessionLock = &sessionLock_;
}

TSoundOutput::~TSoundOutput() {
  listener_ = nullptr;  // its owner may be gone already
  try {
    StopPlayback();
    if (IsOpen()) ClosePlayback();
  } catch (const EMultiMediaError&) {
    // Nobody is left to tell.
  }
  if (synth_.SessionLock == &sessionLock_) synth_.SessionLock = nullptr;
}

void TSoundOutput::ApplySettings(const TSettings& settings) {
  deviceNumber_ = settings.WODevice;
  SetBuffers(settings.NumberOfBuffers, settings.BufLen_ms);
}

void TSoundOutput::SetBuffers(int count, int lengthMs) {
  numberOfBuffers_ = std::clamp(count, kMinBuffers, kMaxBuffers);
  bufLenMs_ = std::clamp(lengthMs, kMinBufLenMs, kMaxBufLenMs);
}

int TSoundOutput::BufferLength() const {
  return std::max(1, static_cast<int>(std::lround(bufLenMs_ * synth_.SampleRate() / 1000.0)));
}

double TSoundOutput::SuggestedLatency() const {
  // The ring does the buffering; the driver keeps only enough to ride over scheduling delays of
  // its own thread, so that what is written is heard soon after.
  return std::clamp(bufLenMs_, 5, 40) / 1000.0;
}

// ---------------------------------------------------------------------------------------------
// Start, stop, suspend, resume

bool TSoundOutput::AllocateRing() {
  try {
    if (ringSize_ != numberOfBuffers_ || bufferLength_ != BufferLength() ||
        bytesPerSample_ != synth_.BytesPerSample() || !ring_) {
      ringSize_ = numberOfBuffers_;
      bufferLength_ = BufferLength();
      bytesPerSample_ = synth_.BytesPerSample();
      ring_ = std::make_unique<TBuffer[]>(ringSize_);
      for (int i = 0; i < ringSize_; ++i)
        ring_[i].Data =
            std::make_unique<uint8_t[]>(static_cast<size_t>(bufferLength_) * bytesPerSample_);
      queue_ = std::make_unique<std::atomic<int>[]>(ringSize_ + 1);
    }
    // Twice the ring, and what the driver holds on top of it: the sample being heard must still
    // be on record when the filling thread is a whole ring ahead of the device.
    const size_t length = 2 * static_cast<size_t>(ringSize_) * bufferLength_ +
                          static_cast<size_t>(std::ceil(DeviceLatency() * synth_.SampleRate())) +
                          bufferLength_;
    if (length > positionCapacity_) {
      positionEntries_ = std::make_unique<std::atomic<uint32_t>[]>(length * kMaxChips);
      positionCapacity_ = length;
    }
    for (size_t i = 0; i < length * kMaxChips; ++i)
      positionEntries_[i].store(0, std::memory_order_relaxed);
    positions_.Entries = positionEntries_.get();
    positions_.Length = static_cast<uint32_t>(length);
  } catch (const std::bad_alloc&) {
    ring_.reset();
    ringSize_ = 0;
    return false;
  }
  for (int i = 0; i < ringSize_; ++i) {
    ring_[i].Frames = 0;
    ring_[i].Done.store(true, std::memory_order_relaxed);
  }
  queueHead_.store(0, std::memory_order_relaxed);
  queueTail_.store(0, std::memory_order_relaxed);
  return true;
}

void TSoundOutput::StartPlayback() {
  if (IsFillerRunning()) return;
  // A play that ended by itself may still have its device open and its threads to join, its
  // notice not yet handled.
  if (IsOpen() || tracker_.joinable() || filler_.joinable()) {
    finishPending_ = false;
    try {
      ClosePlayback();
    } catch (const EMultiMediaError&) {
      // The new play opens the device afresh.
    }
  }
  if (renderHeld_) {  // suspended with nothing playing: the new play starts unheld
    renderHeld_ = false;
    renderMutex_.unlock();
  }
  ISoundOutputListener& listener = listener_ ? *listener_ : silent_;
  if (IPlayWindow* w = control_.PlayingWindows[1]; w && w->Module()) {
    synth_.SetChipClock(w->Module()->ChipFreq);
    synth_.SetIntFreq(w->Module()->IntFreq);
  }
  deviceError_ = false;

  TStreamFormat format;
  format.SampleRate = synth_.SampleRate();
  format.Bits = synth_.SampleBits();
  format.Channels = synth_.Channels();
  std::string error;
  if (!device_.Open(deviceNumber_, format, SuggestedLatency(), this, error)) {
    listener.PlayingOff();
    listener.ShowWarning(kDeviceBusyText);
    return;
  }
  if (!AllocateRing()) {
    device_.Close(error);
    listener.PlayingOff();
    listener.ShowWarning(kDeviceBusyText);
    return;
  }
  sampleRate_ = format.SampleRate;
  silenceByte_ = format.Bits == 8 ? 0x80 : 0;

  // The callback's state starts afresh; no callback runs before the filling thread starts it.
  current_ = -1;
  offset_ = 0;
  played_.store(0);
  epoch_.fetch_add(1);
  lastCallbackNs_.store(NowNs());
  for (auto& p : lastPosted_) p.store(UINT32_MAX);
  trackedMode_ = control_.PlayMode;
  trackedChips_ = std::clamp(control_.NumberOfChips, 1, kMaxChips);

  synth_.PrepareAyumi();
  while (bufferEvent_.try_acquire()) {
  }
  isPlaying_ = true;
  player_.SoundPlaying = true;
  suspended_ = false;
  stopRequested_ = false;
  finishPending_ = false;
  fillerEnded_ = false;
  deviceLost_ = false;
  lostText_.clear();
  {
    std::lock_guard<std::mutex> lock(trackerMutex_);
    trackerEnd_ = false;
  }
  tracker_ = std::thread(&TSoundOutput::TrackingThread, this);
  filler_ = std::thread(&TSoundOutput::FillingThread, this);
}

void TSoundOutput::StopPlayback() {
  player_.HoldLine = false;
  isPlaying_ = false;
  player_.SoundPlaying = false;
  if (!IsFillerRunning()) {
    // The play ended by itself and its notice is not handled yet: the stop closes it instead.
    if (IsOpen() || tracker_.joinable()) {
      finishPending_ = false;
      ClosePlayback();
    }
    return;
  }
  stopRequested_ = true;
  deviceError_ = false;
  SuspendPlayback();
  ResumePlayback();
  bufferEvent_.release();
  if (filler_.joinable()) filler_.join();
  finishPending_ = false;
  ClosePlayback();
}

void TSoundOutput::SuspendPlayback() {
  if (suspended_) return;
  suspended_ = true;
  player_.HoldLine = false;
  deviceError_ = false;
  renderMutex_.lock();
  renderHeld_ = true;
  ResetDevice();
  synth_.ResetSampleCount();
}

void TSoundOutput::ResumePlayback() {
  if (!suspended_) return;
  deviceError_ = false;
  // The owner may have changed the play while it held it.
  trackedMode_ = control_.PlayMode;
  trackedChips_ = std::clamp(control_.NumberOfChips, 1, kMaxChips);
  for (auto& p : lastPosted_) p.store(UINT32_MAX);
  bufferEvent_.release();
  suspended_ = false;
  if (renderHeld_) {
    renderHeld_ = false;
    renderMutex_.unlock();
  }
}

bool TSoundOutput::IsFillerRunning() {
  if (!filler_.joinable()) return false;
  if (!fillerEnded_) return true;
  filler_.join();
  return false;
}

void TSoundOutput::JoinThreads() {
  if (filler_.joinable() && !fillerEnded_) {
    // Closing a running play stops it first.
    isPlaying_ = false;
    player_.SoundPlaying = false;
    stopRequested_ = true;
    if (suspended_) ResumePlayback();
    bufferEvent_.release();
  }
  if (filler_.joinable()) filler_.join();
  if (renderHeld_) {
    renderHeld_ = false;
    suspended_ = false;
    renderMutex_.unlock();
  }
  {
    std::lock_guard<std::mutex> lock(trackerMutex_);
    trackerEnd_ = true;
  }
  trackerWake_.notify_all();
  if (tracker_.joinable()) tracker_.join();
}

void TSoundOutput::ClosePlayback() {
  JoinThreads();
  bool failed = false;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (deviceLost_) {
      failed = true;
      error = lostText_.empty() ? kDeviceChangedText : lostText_;
    } else if (device_.IsOpen()) {
      std::string closeError;
      if (!device_.Abort(error)) failed = true;
      if (!device_.Close(closeError)) {
        failed = true;
        if (error.empty()) error = closeError;
      }
    }
  }
  const bool lost = deviceError_;
  isPlaying_ = false;
  player_.SoundPlaying = false;
  suspended_ = false;
  deviceError_ = false;
  deviceLost_ = false;
  finishPending_ = false;
  if (failed) {
    if (lost) {
      if (listener_) listener_->ShowWarning(kDeviceChangedText);
    } else {
      throw EMultiMediaError(error);
    }
  }
}

bool TSoundOutput::IsOpen() const {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  return device_.IsOpen();
}

bool TSoundOutput::FinishOutput() {
  if (!finishPending_.exchange(false)) return false;
  ClosePlayback();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The device side

// Called by the owner while the stream is stopped, so the callback cannot run meanwhile.
void TSoundOutput::DropQueued() {
  if (current_ >= 0) ring_[current_].Done.store(true, std::memory_order_release);
  current_ = -1;
  offset_ = 0;
  uint32_t head = queueHead_.load(std::memory_order_relaxed);
  const uint32_t tail = queueTail_.load(std::memory_order_acquire);
  const uint32_t size = static_cast<uint32_t>(ringSize_ + 1);
  while (head != tail) {
    ring_[queue_[head].load(std::memory_order_relaxed)].Done.store(true, std::memory_order_release);
    head = (head + 1) % size;
  }
  queueHead_.store(head, std::memory_order_release);
  played_.store(0, std::memory_order_release);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
}

void TSoundOutput::Render(void* out, unsigned long frames, double dacDelay) {
  const int64_t now = NowNs();
  lastCallbackNs_.store(now, std::memory_order_relaxed);
  bool freed = false;

  auto* dst = static_cast<uint8_t*>(out);
  unsigned long left = frames;
  const uint64_t start = played_.load(std::memory_order_relaxed);
  const uint32_t size = static_cast<uint32_t>(ringSize_ + 1);
  while (left > 0) {
    if (current_ < 0) {
      const uint32_t head = queueHead_.load(std::memory_order_relaxed);
      if (head == queueTail_.load(std::memory_order_acquire)) break;
      current_ = queue_[head].load(std::memory_order_relaxed);
      offset_ = 0;
      queueHead_.store((head + 1) % size, std::memory_order_release);
    }
    TBuffer& b = ring_[current_];
    const unsigned long n = std::min<unsigned long>(left, b.Frames - offset_);
    std::memcpy(dst, b.Data.get() + static_cast<size_t>(offset_) * bytesPerSample_,
                n * bytesPerSample_);
    dst += n * bytesPerSample_;
    offset_ += static_cast<int>(n);
    left -= n;
    if (offset_ >= b.Frames) {
      b.Done.store(true, std::memory_order_release);
      current_ = -1;
      freed = true;
    }
  }
  const unsigned long real = frames - left;
  if (left > 0) std::memset(dst, silenceByte_, left * bytesPerSample_);
  played_.store(start + real, std::memory_order_release);

  const double delay = dacDelay >= 0 ? dacDelay : device_.OutputLatency();
  RecordTimeline(now + static_cast<int64_t>(delay * 1e9), start, static_cast<uint32_t>(real));
  if (freed) bufferEvent_.release();
}

void TSoundOutput::RecordTimeline(int64_t heardAtNs, uint64_t start, uint32_t frames) {
  // A reader that sees any of these fields from this write also sees the odd sequence number
  // (the fields are stored with release), and tries again.
  const uint64_t n = timelineCount_.load(std::memory_order_relaxed);
  TTimelineEntry& e = timeline_[n % kTimelineLength];
  const uint32_t seq = e.Seq.fetch_add(1, std::memory_order_relaxed);
  e.Epoch.store(epoch_.load(std::memory_order_relaxed), std::memory_order_release);
  e.HeardAtNs.store(heardAtNs, std::memory_order_release);
  e.Start.store(start, std::memory_order_release);
  e.Frames.store(frames, std::memory_order_release);
  e.Seq.store(seq + 2, std::memory_order_release);
  timelineCount_.store(n + 1, std::memory_order_release);
}

uint64_t TSoundOutput::HeardSamples() const {
  const int64_t now = NowNs();
  const uint32_t epoch = epoch_.load(std::memory_order_acquire);
  const uint64_t count = timelineCount_.load(std::memory_order_acquire);
  const uint64_t oldest = count > kTimelineLength ? count - kTimelineLength : 0;
  uint64_t notYet = 0;  // the first sample of the oldest callback still to be heard
  bool any = false;
  for (uint64_t k = count; k-- > oldest;) {
    const TTimelineEntry& e = timeline_[k % kTimelineLength];
    uint32_t s1, entryEpoch, frames;
    int64_t at;
    uint64_t start;
    do {
      s1 = e.Seq.load(std::memory_order_acquire);
      entryEpoch = e.Epoch.load(std::memory_order_acquire);
      at = e.HeardAtNs.load(std::memory_order_acquire);
      start = e.Start.load(std::memory_order_acquire);
      frames = e.Frames.load(std::memory_order_acquire);
    } while ((s1 & 1) != 0 || s1 != e.Seq.load(std::memory_order_relaxed));
    if (entryEpoch != epoch) break;
    if (at <= now) {
      const auto since = static_cast<uint64_t>(static_cast<double>(now - at) * sampleRate_ / 1e9);
      return start + std::min<uint64_t>(frames, since);
    }
    notYet = start;
    any = true;
  }
  return any ? notYet : 0;
}

bool TSoundOutput::HeardPosition(int chip, uint32_t& packed) const {
  if (chip < 1 || chip > kMaxChips || !positions_.Entries || positions_.Length == 0) return false;
  const uint64_t heard = HeardSamples();
  if (heard == 0) return false;
  const uint64_t index = (heard - 1) % positions_.Length;
  packed = positions_.Entries[index * kMaxChips + chip - 1].load(std::memory_order_relaxed);
  return true;
}

void TSoundOutput::ResetDevice() {
  // The stream stops at once, dropping what the driver holds, as a reset of the device does;
  // the filling thread starts it again once it has filled the ring, so that the first sound of
  // the next play is not queued behind silence.
  std::lock_guard<std::mutex> lock(deviceMutex_);
  if (!device_.IsOpen() || !ring_) return;
  std::string ignored;
  if (device_.Started()) device_.Abort(ignored);
  DropQueued();
}

bool TSoundOutput::WriteBuffer(int index) {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  const uint32_t tail = queueTail_.load(std::memory_order_relaxed);
  queue_[tail].store(index, std::memory_order_relaxed);
  queueTail_.store((tail + 1) % static_cast<uint32_t>(ringSize_ + 1), std::memory_order_release);
  return true;
}

bool TSoundOutput::DeviceHealthy() {
  std::lock_guard<std::mutex> lock(deviceMutex_);
  if (!device_.Started()) {
    std::string error;
    if (!device_.Start(error)) {
      lostText_ = error;
      return false;
    }
    lastCallbackNs_.store(NowNs());
    return true;
  }
  if (!device_.IsRunning()) return false;
  return NowNs() - lastCallbackNs_.load(std::memory_order_relaxed) < kStallNs;
}

bool TSoundOutput::AllBuffersDone() const {
  for (int i = 0; i < ringSize_; ++i)
    if (!ring_[i].Done.load(std::memory_order_acquire)) return false;
  return true;
}

// The device went away or changed under the filling thread: give up the play, close the
// device from here, and let the owner's close report it.
void TSoundOutput::DeviceFailed(const std::string& text) {
  isPlaying_ = false;
  player_.SoundPlaying = false;
  suspended_ = false;
  renderMutex_.unlock();
  deviceError_ = true;
  {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    std::string error;
    device_.Abort(error);
    device_.Close(error);
    deviceLost_ = true;
    if (lostText_.empty()) lostText_ = text;
  }
  EndFiller(true);
}

void TSoundOutput::EndFiller(bool notify) {
  player_.HoldLine = false;
  notify = notify && !stopRequested_;
  if (notify) finishPending_ = true;
  fillerEnded_ = true;
  if (notify && listener_) listener_->OutputFinished();
}

bool TSoundOutput::WaitUntilHeard() {
  const uint64_t total = PlayedSamples();
  const int64_t deadline = NowNs() + static_cast<int64_t>(2e9 * DeviceLatency()) + 500'000'000;
  while (HeardSamples() < total) {
    if (!isPlaying_ || suspended_ || NowNs() > deadline) break;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return isPlaying_ && !suspended_;
}

void TSoundOutput::FillingThread() {
  // Small buffers leave the filling thread a few milliseconds to answer each freed buffer; on a
  // busy machine an ordinary thread can be kept waiting longer than that. Where the system
  // allows it the thread asks for a better share of the processor; elsewhere it stays as it is.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kFillerNice);
  while (true) {
    renderMutex_.lock();
    bool failed = false;
    if (!control_.AllFinished) {
      for (int i = 0; i < ringSize_; ++i) {
        if (suspended_ || !isPlaying_) break;
        TBuffer& b = ring_[i];
        if (!b.Done.load(std::memory_order_acquire)) continue;
        const int n = synth_.FillBuffer(b.Data.get(), bufferLength_, &positions_);
        if (suspended_ || !isPlaying_) break;
        if (n == 0) {
          if (AllBuffersDone()) break;
          continue;
        }
        b.Frames = n;
        b.Done.store(false, std::memory_order_relaxed);
        if (!WriteBuffer(i)) {
          failed = true;
          break;
        }
      }
    }
    if (failed || (isPlaying_ && !DeviceHealthy())) {
      DeviceFailed(kDeviceChangedText);
      return;
    }
    const bool heardToEnd = control_.AllFinished && !suspended_ && AllBuffersDone();
    renderMutex_.unlock();
    if (heardToEnd) {
      // Every buffer has gone to the device; end once the listener has heard the last of it.
      if (WaitUntilHeard()) break;
      if (!isPlaying_) break;
      continue;  // a suspend came first: the owner may start the play afresh
    }
    if (!isPlaying_) break;
    (void)bufferEvent_.try_acquire_for(milliseconds(bufLenMs_));
    while (bufferEvent_.try_acquire()) {
    }
    if (!isPlaying_) break;
  }
  EndFiller(true);
}

void TSoundOutput::TrackingThread() {
  std::unique_lock<std::mutex> lock(trackerMutex_);
  while (!trackerEnd_) {
    milliseconds pause(20);
    if (suspended_) {
      pause = milliseconds(2);
    } else if (isPlaying_ && !fillerEnded_ && trackedMode_ < kPlayHeldLine) {
      const int chips = trackedChips_;
      for (int chip = 1; chip <= chips; ++chip) {
        uint32_t packed;
        if (!HeardPosition(chip, packed)) break;
        if (lastPosted_[chip].exchange(packed) != packed && listener_)
          listener_->ShowPlayingLine(chip, packed);
      }
      pause = milliseconds(2);
    }
    trackerWake_.wait_for(lock, pause, [this] { return trackerEnd_; });
  }
}

}  // namespace nebrix
