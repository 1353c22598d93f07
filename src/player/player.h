// The player: sequences one chip's module interrupt by interrupt, interprets the cells of each
// played line and computes the chip's registers. One object drives chips 1..3 one after another.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "model/module.h"
#include "player/registers.h"

namespace nebrix {

struct TChannelState {
  uint8_t PosInSample = 0;
  uint8_t PrevPosInSample = 0;
  uint8_t PosInOrnament = 0;
  bool SoundEnabled = false;
  uint8_t SlideToNote = 0;
  uint8_t Note = 0;
  uint8_t ToneSlideDelay = 0;
  int8_t ToneSlideCount = 0;
  int16_t ToneSlideStep = 0;
  int16_t ToneDelta = 0;
  int32_t Portamento = 0;
  int16_t CurrentToneSliding = 0;
  uint8_t OnDuration = 0;
  uint8_t OffDuration = 0;
  int8_t OnOffCounter = 0;
  uint16_t Tone = 0;
  int16_t ToneAccumulator = 0;
  uint8_t Amplitude = 0;
  int8_t AmplitudeSliding = 0;
  int8_t EnvelopeSliding = 0;
  int8_t NoiseSliding = 0;
};

struct TChipState {
  int32_t CurrentPosition = 0;
  int32_t CurrentPattern = 0;
  int32_t CurrentLine = 0;
  uint16_t EnvBase = 0;
  std::array<TChannelState, 3> Chan{};
  uint8_t Delay = 3;
  int8_t DelayCounter = 1;
  int16_t CurEnvSlide = 0;
  int8_t EnvDelayCounter = 0;
  uint8_t EnvDelay = 0;
  int16_t EnvSlideAdd = 0;
  int8_t AddToEnv = 0;
  uint8_t NoiseBase = 0;
  uint8_t AddToNoise = 0;
  int32_t IntCount = 0;
};

// Result codes of PlayLine and PlayModule.
enum TPlayResult : int {
  kPlayInterrupt = 0,     // an ordinary interrupt, no new line
  kPlayNewLine = 1,       // a new line was played
  kPlayPatternEnd = 2,    // the pattern had ended (PlayModule: went on at the next position)
  kPlayPositionsEnd = 3,  // the positions ran out and playing went on at the loop position
};

class Player {
 public:
  // Module played on the current chip; not owned.
  TModule* CurrentModule = nullptr;
  int CurrentChip = 1;
  std::array<TChipState, kMaxChips + 1> ChipStates{};  // 1..3 used
  std::array<TRegisters, kMaxChips + 1> Registers{};   // 1..3 used
  int TestLineChannel = 1;
  // While set and the sound card plays, the line delay does not count down.
  std::atomic<bool> HoldLine{false};
  // Set by the sound output while the card is playing.
  std::atomic<bool> SoundPlaying{false};
  // The chip emulation listening to register events; may be null.
  IChipEvents* Events = nullptr;

  void SelectChip(TModule* module, int chip) {
    CurrentModule = module;
    CurrentChip = chip;
  }
  TChipState& State() { return ChipStates[CurrentChip]; }
  const TChipState& State() const { return ChipStates[CurrentChip]; }
  TRegisters& Regs() { return Registers[CurrentChip]; }

  void SetDelay(uint8_t d) { State().Delay = d; }
  void ResetChip(bool resetInstruments);
  void SetLine(int n) { State().CurrentLine = n; }
  void SetPattern(int p);
  void SetPosition(int i);

  int PlayLine();
  int PlayModule();
  // Moves on to the next position (or loops when loopingOn, else restarts the pattern), then plays.
  int PlayNextPosition(bool loopingOn);

  void ComputeFrame();
  void SetEnvelopeShape(int chip, uint8_t shape);
  void ResetRegisters(int chip);
  void SilenceChip(int chip);

  // ToneToNote with the current module's note table; 0 without a current module.
  int CurrentToneToNote(int period) const;

  // Drops the reference to a module that is about to be freed.
  void ForgetModule(const TModule* module) {
    if (CurrentModule == module) CurrentModule = nullptr;
  }

 private:
  void InterpretCell(const TChannelLine& cell, int channel, uint16_t linePeriod);
  void InterpretLine(const TPatternLine& line);
  void ChannelStep(int c, int& mixer);
  void StoreMixerAmplitudes(uint8_t mixer);
};

// Frees a module after making sure the player no longer refers to it.
inline void FreeModule(std::unique_ptr<TModule>& module, Player& player) {
  player.ForgetModule(module.get());
  FreeModule(module);
}

}  // namespace nebrix
