// Playback control, engine half: which modules play on which chip, what each chip does per
// interrupt in each play mode, how a play ends or loops, and the silent replays ("reroll") that
// move the player to a position or line. The window layer and the sound output call into this.
#pragma once

#include <array>
#include <cstdint>

#include "model/module.h"
#include "player/player.h"

namespace nebrix {

// The pages of a module window, in their order.
enum TWindowPage : int {
  kPagePatterns = 0,
  kPageSamples = 1,
  kPageOrnaments = 2,
  kPageOptions = 3,
  kPageInfo = 4
};

// What a module window offers to playback. The GUI's module window implements it; the CLI and
// the tests use TPlayTarget below. EnterHeld is asked on the filling thread while a pattern plays.
class IPlayWindow {
 public:
  virtual ~IPlayWindow() = default;
  virtual TModule* Module() const = 0;
  // Turbo Sound partners: index 0 = first partner, 1 = second; null when there is none.
  virtual IPlayWindow* TSPartner(int index) const = 0;
  virtual int SelectedPosition() const = 0;
  virtual int CurrentPattern() const = 0;
  // The pattern editor's cursor line.
  virtual int CurrentLine() const = 0;
  virtual bool ShiftHeld() const { return false; }
  virtual bool EnterHeld() const { return false; }
  // "Play/Stop" plays the page's test line on the samples and ornaments pages.
  virtual int Page() const { return kPagePatterns; }
};

// A plain play target: a module with optional partners and a cursor.
class TPlayTarget : public IPlayWindow {
 public:
  explicit TPlayTarget(TModule* module = nullptr) : module_(module) {}
  TModule* Module() const override { return module_; }
  IPlayWindow* TSPartner(int index) const override { return partners_[index]; }
  int SelectedPosition() const override { return position_; }
  int CurrentPattern() const override { return pattern_; }
  int CurrentLine() const override { return line_; }
  bool EnterHeld() const override { return enterHeld_; }
  bool ShiftHeld() const override { return shiftHeld_; }
  int Page() const override { return page_; }

  void SetModule(TModule* m) { module_ = m; }
  void SetPartners(IPlayWindow* first, IPlayWindow* second = nullptr) {
    partners_ = {first, second};
  }
  // Selects position p and shows its pattern, as a module window does on a position click.
  void SetCursor(int position, int line) {
    position_ = position;
    line_ = line;
    if (module_ && position >= 0 && position < module_->Positions.Length)
      pattern_ = module_->Positions.Value[position];
  }
  void SetPattern(int pattern) { pattern_ = pattern; }
  void SetEnterHeld(bool held) { enterHeld_ = held; }
  void SetShiftHeld(bool held) { shiftHeld_ = held; }
  void SetPage(int page) { page_ = page; }

 private:
  TModule* module_;
  std::array<IPlayWindow*, 2> partners_{};
  int position_ = 0;
  int pattern_ = 0;
  int line_ = 0;
  bool enterHeld_ = false;
  bool shiftHeld_ = false;
  int page_ = kPagePatterns;
};

// The render side's part of a play reset: the position record, the sample counter and the FIR
// rings. The sound output implements it.
class IRenderReset {
 public:
  virtual ~IRenderReset() = default;
  virtual void PlayReset() = 0;
};

enum TPlayMode : uint8_t { kPlayPositions = 0, kPlayPattern = 1, kPlayHeldLine = 2 };

class TPlaybackControl {
 public:
  explicit TPlaybackControl(Player& player) : player_(player) {}

  Player& GetPlayer() { return player_; }

  uint8_t PlayMode = kPlayPositions;
  std::array<IPlayWindow*, kMaxChips + 1> PlayingWindows{};  // 1..NumberOfChips
  int NumberOfChips = 1;
  std::array<bool, kMaxChips + 1> Finished{};
  bool AllFinished = false;
  int RepeatsLeft = 0;
  bool RealEnd = false;
  bool RenderFirst = false;
  // Number of module windows open, for the "loop all" rule.
  int OpenWindowCount = 1;
  bool MoveBetweenPatrns = true;
  IRenderReset* RenderReset = nullptr;

  bool LoopAllowed() const { return loopAllowed_; }
  bool LoopAllowedAll() const { return loopAllowedAll_; }
  // Turning either looping switch on turns the other off.
  void SetLoopAllowed(bool on);
  void SetLoopAllowedAll(bool on);
  // LoopMode of the configuration: 0 none, 1 loop the module, 2 loop over all windows.
  void SetLoopMode(int mode);
  int LoopMode() const { return loopAllowed_ ? 1 : loopAllowedAll_ ? 2 : 0; }
  bool AnyLoopingOn() const { return loopAllowed_ || loopAllowedAll_; }
  // Whether a chip that ran out of positions continues at the loop position.
  bool ContinuesAtLoop() const { return loopAllowed_ || (loopAllowedAll_ && OpenWindowCount == 1); }

  // Chooses chips 1..3 from w and its partners by the positions rule; returns NumberOfChips.
  int ChoosePlayingWindows(IPlayWindow* w);
  // Whether w's module and the partners' modules all have positions (a play needs them).
  static bool HasPositions(const IPlayWindow* w);

  void ResetAllChips(bool resetInstruments);
  // One interrupt of the current chip (selected by the caller) by PlayMode.
  void ChipStep();
  // One interrupt of every playing chip in chip order; updates AllFinished.
  void StepAllChips();

  // Engine side of "Play from Start" and "Play Pattern from Start": false when there is
  // nothing to play (the module or a partner has no positions).
  bool PrepareFromStart(IPlayWindow* w);
  bool PreparePatternFromStart(IPlayWindow* w);

  // Silent replays. Each leaves the player as if the module had played from its start.
  void RerollToLine(IPlayWindow* w, int chip);
  void RerollToLine0(IPlayWindow* w, int chip);
  void RerollToLineNum(IPlayWindow* w, int chip, int line, TModule* module, bool playLine0);
  void RerollToPos(IPlayWindow* w, int position, int chip);
  void RerollToInt(IPlayWindow* w, int count, int chip);
  void RerollToPatternLine(IPlayWindow* w, int chip);

 private:
  void EndChip(int chip);
  void SelectWindowChip(IPlayWindow* w, int chip);
  // Starts chip `chip` on w's module from position 0.
  void StartChipAtZero(TModule* module, int chip);
  bool PlayToPosition(int position);
  void PlayToLine(int line, bool playLine0);
  void SyncOtherChips(int chip);

  Player& player_;
  bool loopAllowed_ = true;
  bool loopAllowedAll_ = false;
};

}  // namespace nebrix
