/*
 * Decides which window's module drives each chip, advances the chips one interrupt at a time, and
 * reaches a position or line by silently playing up to it. StepAllChips selects each chip in turn
 * and ChipStep calls the player by PlayMode, using the returned code to loop or to end the chip.
 * The player acts on its selected chip, so selection comes before a position or speed is set.
 * ResetAllChips walks NumberOfChips and PlayingWindows, so ChoosePlayingWindows has to run first.
 * Rerolls play one chip to the target, then bring the others to the same interrupt count.
 */
#include "player/playback.h"

namespace nebrix {

namespace {

bool ModuleHasPositions(const IPlayWindow* w) {
  return w && w->Module() && w->Module()->Positions.Length > 0;
}

const TPattern* PatternAt(const TModule& m, int pattern) {
  return pattern >= 0 && pattern < kMaxPatterns ? m.Patterns[pattern].get() : nullptr;
}

}  // namespace

void TPlaybackControl::SetLoopAllowed(bool on) {
  loopAllowed_ = on;
  if (on) loopAllowedAll_ = false;
}

void TPlaybackControl::SetLoopAllowedAll(bool on) {
  loopAllowedAll_ = on;
  if (on) loopAllowed_ = false;
}

void TPlaybackControl::SetLoopMode(int mode) {
  loopAllowed_ = mode == 1;
  loopAllowedAll_ = mode == 2;
}

// A missing partner is accepted, but a partner that exists without positions rejects the whole
// play.
bool TPlaybackControl::HasPositions(const IPlayWindow* w) {
  if (!ModuleHasPositions(w)) return false;
  for (int i = 0; i < 2; ++i) {
    const IPlayWindow* p = w->TSPartner(i);
    if (p && !ModuleHasPositions(p)) return false;
  }
  return true;
}

// Needs a non-null w, which takes chip 1. The second partner counts only if the first has
// positions too: with positions in the second alone, the result is one chip.
int TPlaybackControl::ChoosePlayingWindows(IPlayWindow* w) {
  IPlayWindow* first = w->TSPartner(0);
  IPlayWindow* second = w->TSPartner(1);
  PlayingWindows = {nullptr, w, nullptr, nullptr};
  if (ModuleHasPositions(second) && ModuleHasPositions(first)) {
    PlayingWindows[2] = first;
    PlayingWindows[3] = second;
    NumberOfChips = 3;
  } else if (ModuleHasPositions(first)) {
    PlayingWindows[2] = first;
    NumberOfChips = 2;
  } else {
    NumberOfChips = 1;
  }
  return NumberOfChips;
}

// Leaves position, pattern and speed as they are, so the Prepare methods can set them beforehand;
// line and counters start again.
void TPlaybackControl::ResetAllChips(bool resetInstruments) {
  RenderFirst = false;
  if (RenderReset) RenderReset->PlayReset();
  for (int chip = 1; chip <= NumberOfChips; ++chip) {
    player_.ResetRegisters(chip);
    Finished[chip] = false;
  }
  AllFinished = false;
  // Counting down leaves chip 1 as the selected chip.
  for (int chip = NumberOfChips; chip >= 1; --chip) {
    player_.SelectChip(PlayingWindows[chip] ? PlayingWindows[chip]->Module() : nullptr, chip);
    player_.ResetChip(resetInstruments);
  }
}

void TPlaybackControl::EndChip(int chip) {
  Finished[chip] = true;
  player_.SilenceChip(chip);
}

void TPlaybackControl::ChipStep() {
  const int chip = player_.CurrentChip;
  if (Finished[chip]) {
    player_.SilenceChip(chip);
    return;
  }
  switch (PlayMode) {
    case kPlayPositions:
      // At the end of the list PlayModule has already moved to the loop position and played its
      // first line. Looping therefore needs no more work, and ending must silence what that line
      // put in the amplitudes.
      if (player_.PlayModule() == kPlayPositionsEnd && !ContinuesAtLoop()) {
        RealEnd = true;
        EndChip(chip);
      }
      break;
    case kPlayPattern:
      if (player_.PlayLine() == kPlayPatternEnd) {
        const IPlayWindow* w = PlayingWindows[1];
        if (MoveBetweenPatrns && w && w->EnterHeld()) {
          player_.PlayNextPosition(AnyLoopingOn());
        } else if (AnyLoopingOn()) {
          player_.SetLine(0);
          player_.PlayLine();
        } else {
          EndChip(chip);
        }
      }
      break;
    default:
      // No row is read here; samples, ornaments and slides of the sounding notes simply run on.
      player_.ComputeFrame();
      break;
  }
}

void TPlaybackControl::StepAllChips() {
  bool all = true;
  for (int chip = 1; chip <= NumberOfChips; ++chip) {
    player_.SelectChip(PlayingWindows[chip] ? PlayingWindows[chip]->Module() : nullptr, chip);
    ChipStep();
    all = all && Finished[chip];
  }
  // One chip may finish early while the others play on; the flag rises only when all of them have.
  AllFinished = all;
}

void TPlaybackControl::SelectWindowChip(IPlayWindow* w, int chip) {
  TModule* m = w->Module();
  player_.SelectChip(m, chip);
  player_.SetDelay(m->Speed);
}

bool TPlaybackControl::PrepareFromStart(IPlayWindow* w) {
  if (!HasPositions(w)) return false;
  ChoosePlayingWindows(w);
  PlayMode = kPlayPositions;
  for (int chip = 1; chip <= NumberOfChips; ++chip) {
    SelectWindowChip(PlayingWindows[chip], chip);
    player_.SetPosition(0);
  }
  ResetAllChips(true);
  return true;
}

bool TPlaybackControl::PreparePatternFromStart(IPlayWindow* w) {
  if (!HasPositions(w)) return false;
  PlayMode = kPlayPattern;
  ChoosePlayingWindows(w);
  ValidatePattern(*w->Module(), w->CurrentPattern());
  for (int chip = 1; chip <= NumberOfChips; ++chip) {
    IPlayWindow* pw = PlayingWindows[chip];
    SelectWindowChip(pw, chip);
    int pos = pw->SelectedPosition();
    // HasPositions ensured at least one position, so the last index is valid after clamping.
    if (pos >= pw->Module()->Positions.Length) pos = pw->Module()->Positions.Length - 1;
    player_.SetPosition(pos < 0 ? 0 : pos);
    // This must follow SetPosition, which loads the pattern from the list and would overwrite the
    // window's own choice.
    player_.SetPattern(pw->CurrentPattern());
  }
  ResetAllChips(false);
  return true;
}

void TPlaybackControl::StartChipAtZero(TModule* module, int chip) {
  player_.SelectChip(module, chip);
  player_.SetDelay(module->Speed);
  player_.SetPosition(0);
}

// Plays on until position `position` has begun. Stops early, where the search could never end,
// at the first position whose pattern is absent (it never ends) or when the list wraps.
bool TPlaybackControl::PlayToPosition(int position) {
  const TModule& m = *player_.CurrentModule;
  while (true) {
    if (!PatternAt(m, player_.State().CurrentPattern)) return false;
    int r = player_.PlayModule();
    if (r == kPlayPatternEnd && player_.State().CurrentPosition == position) return true;
    if (r == kPlayPositionsEnd) return false;
  }
}

// Plays on until line `line` of the pattern now playing has been played; the line is clamped to
// the pattern so that the search ends within it.
void TPlaybackControl::PlayToLine(int line, bool playLine0) {
  const TPattern* pat = PatternAt(*player_.CurrentModule, player_.State().CurrentPattern);
  if (!pat) return;
  if (line >= pat->Length) line = pat->Length - 1;
  if (line <= 0) {
    if (playLine0 && player_.State().CurrentLine == 0) {
      player_.PlayModule();
      RenderFirst = true;
    }
    return;
  }
  while (true) {
    int r = player_.PlayModule();
    RenderFirst = true;
    if (r == kPlayNewLine && player_.State().CurrentLine == line + 1) return;
    if (r == kPlayPatternEnd || r == kPlayPositionsEnd) return;
  }
}

void TPlaybackControl::SyncOtherChips(int chip) {
  const int count = player_.ChipStates[chip].IntCount;
  for (int other = 1; other <= NumberOfChips; ++other)
    if (other != chip && PlayingWindows[other]) RerollToInt(PlayingWindows[other], count, other);
  // The replays of the other chips changed the selection, so the caller's chip is selected again.
  player_.SelectChip(PlayingWindows[chip] ? PlayingWindows[chip]->Module() : nullptr, chip);
}

// The cursor position is clamped to the list. If it can't be reached, the line search is skipped,
// but the other chips are still synchronised.
void TPlaybackControl::RerollToLineNum(IPlayWindow* w, int chip, int line, TModule* module,
                                       bool playLine0) {
  ResetAllChips(true);
  StartChipAtZero(module, chip);
  int p = w->SelectedPosition();
  if (p >= module->Positions.Length) p = module->Positions.Length - 1;
  bool reached = true;
  if (p > 0) {
    reached = PlayToPosition(p);
    RenderFirst = true;
  }
  if (reached) PlayToLine(line, playLine0);
  SyncOtherChips(chip);
}

void TPlaybackControl::RerollToLine(IPlayWindow* w, int chip) {
  RerollToLineNum(w, chip, w->CurrentLine(), w->Module(), false);
}

void TPlaybackControl::RerollToLine0(IPlayWindow* w, int chip) {
  RerollToLineNum(w, chip, w->CurrentLine(), w->Module(), true);
}

// Ends with the first line of the position already played, except for position 0, where nothing is
// played and the others sync to count 0.
void TPlaybackControl::RerollToPos(IPlayWindow* w, int position, int chip) {
  ResetAllChips(true);
  TModule* m = w->Module();
  StartChipAtZero(m, chip);
  if (position >= m->Positions.Length) position = m->Positions.Length - 1;
  if (position > 0) {
    PlayToPosition(position);
    RenderFirst = true;
  }
  SyncOtherChips(chip);
}

// IntCount isn't cleared here; RerollToLineNum and RerollToPos zero it through ResetAllChips
// before the other chips are brought to the count.
void TPlaybackControl::RerollToInt(IPlayWindow* w, int count, int chip) {
  TModule* m = w->Module();
  StartChipAtZero(m, chip);
  if (count > 0) {
    // Every PlayModule call but the one that plays an absent pattern's "line" computes an
    // interrupt, so the count is reached within about count * 256 / 255 calls; the cap only
    // guards modules that yield no interrupts at all.
    const long cap = 2L * count + 1024;
    for (long calls = 0; calls < cap; ++calls) {
      int r = player_.PlayModule();
      // A module that ends before the count is reached stays finished and silent, while a looping
      // one plays on until it gets there.
      if (r == kPlayPositionsEnd && (!ContinuesAtLoop() || m->Positions.Length == 0)) {
        EndChip(chip);
        break;
      }
      if (player_.State().IntCount >= count) break;
    }
    RenderFirst = true;
  }
}

// Plays on from the chip's present line without a reset, using PlayLine so that it stays inside
// the pattern. A line outside the pattern plays nothing and leaves RenderFirst false.
void TPlaybackControl::RerollToPatternLine(IPlayWindow* w, int chip) {
  RenderFirst = false;
  const int line = w->CurrentLine();
  const TPattern* pat = PatternAt(*w->Module(), player_.ChipStates[chip].CurrentPattern);
  if (!pat || line < 0 || line >= pat->Length) return;
  player_.SelectChip(w->Module(), chip);
  while (true) {
    int r = player_.PlayLine();
    if (r == kPlayNewLine && player_.State().CurrentLine == line + 1) break;
    if (r == kPlayPatternEnd) break;
  }
  RenderFirst = true;
}

}  // namespace nebrix
