// The seam between the main window's play commands and the sound output. The main window asks
// for plays through IPlayEngine and hears back through IPlayListener; the sound output (its
// threads, the device and the play commands against the module windows) lives behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "player/playback.h"

namespace nebrix {

enum class TPlayRequest {
  kFromStart,             // Play from Start: the module from position 0
  kPatternFromStart,      // Play pattern from start
  kFromLine,              // Play from Line: the module from the cursor line and position
  kPatternFromLine,       // Play pattern: the shown pattern from the cursor line
  kFromSelectedPosition,  // Play/Stop: the module from the selected position
};

// Notices of the playback side. They may come from the sound output's threads; the main window
// carries them over to its own thread.
class IPlayListener {
 public:
  virtual ~IPlayListener() = default;
  // packed: bits 0..8 the position, 9..16 the pattern, 17..25 the line.
  virtual void PlayingLine(int chip, uint32_t packed) = 0;
  virtual void PlayingCouldNotStart(const std::string& message) = 0;
  virtual void OutputFinished() = 0;
};

class IPlayEngine {
 public:
  virtual ~IPlayEngine() = default;
  // Whether a sound output exists at all; without one the play commands stay disabled.
  virtual bool Available() const = 0;
  virtual void SetListener(IPlayListener* listener) = 0;
  // Starts a play from the active window (and its partners). False when nothing was started.
  virtual bool Start(TPlayRequest request, IPlayWindow* active) = 0;
  virtual void Stop() = 0;
  // Something plays (a module, a pattern or a line preview).
  virtual bool IsPlaying() const = 0;
  // The play mode of the running play (TPlayMode).
  virtual int PlayMode() const = 0;
  virtual void SetLooping(bool loopOne, bool loopAll) = 0;
  virtual void SetOpenWindowCount(int count) = 0;
  virtual void SetChipType(int chipType) = 0;  // 1 AY, 2 YM
  virtual void SetChannelMapping(int index) = 0;
  virtual void SetGlobalVolume(int volume) = 0;  // 0..64
};

// What the program uses while no sound output is built in: nothing can play.
class TNoSoundOutput : public IPlayEngine {
 public:
  bool Available() const override { return false; }
  void SetListener(IPlayListener*) override {}
  bool Start(TPlayRequest, IPlayWindow*) override { return false; }
  void Stop() override {}
  bool IsPlaying() const override { return false; }
  int PlayMode() const override { return kPlayPositions; }
  void SetLooping(bool, bool) override {}
  void SetOpenWindowCount(int) override {}
  void SetChipType(int) override {}
  void SetChannelMapping(int) override {}
  void SetGlobalVolume(int) override {}
};

// The playing-line notice's packed value.
constexpr uint32_t PackPlayingLine(int position, int pattern, int line) {
  return (static_cast<uint32_t>(position) & 0x1FF) |
         ((static_cast<uint32_t>(pattern) & 0xFF) << 9) |
         ((static_cast<uint32_t>(line) & 0x1FF) << 17);
}
constexpr int PlayingPosition(uint32_t packed) {
  return packed & 0x1FF;
}
constexpr int PlayingPattern(uint32_t packed) {
  return (packed >> 9) & 0xFF;
}
constexpr int PlayingLineOf(uint32_t packed) {
  return (packed >> 17) & 0x1FF;
}

}  // namespace nebrix
