// The module record: one song for one sound chip, with its positions, patterns, samples and
// ornaments. A Turbo Sound song is two or three of these, one per chip.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "model/settings.h"

namespace nebrix {

inline constexpr int kMaxPatterns = 85;        // user patterns 0..84
inline constexpr int kTestLinePattern = -1;    // the test-line pattern
inline constexpr int kMaxPatternLength = 256;  // lines per pattern
inline constexpr int kMaxPositions = 256;
inline constexpr int kMaxSamples = 31;  // usable numbers 1..31
inline constexpr int kMaxSampleLength = 64;
inline constexpr int kMaxOrnaments = 31;  // usable numbers 1..31 (0 = none)
inline constexpr int kMaxOrnamentLength = 255;
inline constexpr int kPreviewSlot = 32;  // the browser's preview slot for samples and ornaments
inline constexpr int kMaxNote = 95;
inline constexpr int kNoNote = -1;
inline constexpr int kSoundOff = -2;
inline constexpr int kMaxTitleLength = 32;

struct TPositionList {
  std::array<int32_t, kMaxPositions> Value{};
  std::array<int32_t, kMaxPositions> Colors{};
  int32_t Length = 0;
  int32_t Loop = 0;
};

struct TModuleChannel {
  bool ToneAllowed = true;
  bool NoiseAllowed = true;
  bool EnvelopeAllowed = true;
  bool EnvelopeEnabled = false;
  uint8_t Ornament = 0;
  uint8_t Sample = 1;
  uint8_t Volume = 15;
};

struct TChannelLine {
  int8_t Note = kNoNote;
  uint8_t Sample = 0;
  uint8_t Ornament = 0;
  uint8_t Volume = 0;
  uint8_t Envelope = 0;
  uint8_t Command = 0;
  uint8_t Delay = 0;
  uint8_t Parameter = 0;

  bool operator==(const TChannelLine&) const = default;
};

struct TPatternLine {
  uint8_t Noise = 0;
  uint16_t Envelope = 0;
  std::array<TChannelLine, 3> Channel{};

  bool operator==(const TPatternLine&) const = default;
};

struct TPattern {
  int32_t Length = 64;
  std::array<TPatternLine, kMaxPatternLength> Items{};
};

struct TSampleTick {
  int16_t ToneShift = 0;
  bool ToneAccumulate = false;
  uint8_t Amplitude = 0;
  bool AmplitudeSlide = false;
  bool AmplitudeSlideUp = false;
  bool EnvelopeOn = false;
  bool EnvNoiseAccumulate = false;
  int8_t EnvNoiseShift = 0;
  bool ToneOn = false;
  bool NoiseOn = false;

  bool operator==(const TSampleTick&) const = default;
};

struct TSample {
  uint8_t Length = 1;
  uint8_t Loop = 0;
  bool Enabled = true;
  std::array<TSampleTick, kMaxSampleLength> Items{};
};

struct TOrnament {
  std::array<int8_t, kMaxOrnamentLength> Items{};
  int32_t Length = 1;
  int32_t Loop = 0;
};

// Pattern slots run from -1 (the test line) to 84; the accessor hides the offset.
class TPatternTable {
 public:
  std::unique_ptr<TPattern>& operator[](int n) { return slots_[n + 1]; }
  const std::unique_ptr<TPattern>& operator[](int n) const { return slots_[n + 1]; }

 private:
  std::array<std::unique_ptr<TPattern>, kMaxPatterns + 1> slots_;
};

struct TModule {
  int32_t ChipFreq = 1750000;
  int32_t IntFreq = 48828;
  std::string Title;
  std::string Author;
  std::string Info;
  bool ShowInfo = false;
  uint8_t NoteTable = 2;
  uint8_t Speed = 3;
  TPositionList Positions;
  std::array<std::unique_ptr<TSample>, kPreviewSlot + 1> Samples;      // 1..32, 0 unused
  std::array<std::unique_ptr<TOrnament>, kPreviewSlot + 1> Ornaments;  // 0..32
  TPatternTable Patterns;                                              // -1..84
  int32_t FeaturesLevel = 1;
  bool NebrixModuleHeader = true;
  std::array<TModuleChannel, 3> Chans{};
};

// A new module with the defaults of a new song and the test-line pattern; the chip clock,
// interrupt frequency, features level and header choice come from the settings.
std::unique_ptr<TModule> NewModule(const TSettings& settings = DefaultSettings());

// Frees the module and everything it owns and clears the reference. The player keeps its own
// pointer to the module it plays; Player::ForgetModule must be called before this while it may
// be playing (see player/player.h).
void FreeModule(std::unique_ptr<TModule>& module);

void ValidatePattern(TModule& module, int n);
void ValidateSample(TModule& module, int s);
void ValidateOrnament(TModule& module, int o);
bool IsSampleEmpty(const TModule& module, int s);
bool IsOrnamentEmpty(const TModule& module, int o);

// Cells and lines in their empty form.
inline TChannelLine EmptyCell() {
  return TChannelLine{};
}
inline TPatternLine EmptyLine() {
  return TPatternLine{};
}

// A deep copy of a module (patterns, samples and ornaments included).
std::unique_ptr<TModule> CloneModule(const TModule& module);

}  // namespace nebrix
