/*
 * Carries out the play, stop, restart and loop commands of the editor windows by steering the
 * playback control, its player, the synthesizer and the sound output. A command that moves the
 * player first stops or suspends the output, then sets the mode and the playing windows, brings
 * the player to the wanted place, and only then starts or resumes the output. PlayMode and
 * PlayingWindows are shared by the commands and describe the previous playback until overwritten,
 * so checks on them must come before the new values. Loop settings change under an edit lock
 * instead, without halting the output.
 */
#include "audio/play_commands.h"

#include <algorithm>
#include <array>

namespace nebrix {

TPlayCommands::TPlayCommands(TPlaybackControl& control, TSynthesizer& synth, TSoundOutput& output)
    : control_(control), synth_(synth), output_(output), player_(control.GetPlayer()) {}

// Returns the chip number counted from 1, so 0 can mean that the window is null, nothing sounds or
// another window plays. The clamp keeps the search inside the window slots even when the chip
// count is out of range.
int TPlayCommands::PlayingChipOf(const IPlayWindow* w) const {
  if (!w || !SoundPlays()) return 0;
  const int chips = std::clamp(control_.NumberOfChips, 1, kMaxChips);
  for (int chip = 1; chip <= chips; ++chip)
    if (control_.PlayingWindows[chip] == w) return chip;
  return 0;
}

// A held line does not count as playing here: only modes ordered before kPlayHeldLine pass.
bool TPlayCommands::IsWindowPlaying(const IPlayWindow* w) const {
  return control_.PlayMode < kPlayHeldLine && PlayingChipOf(w) != 0;
}

// Must run before PlayingWindows is reassigned: a window already entered there while sound plays
// would be taken as sounding, and its module's frequencies would not be applied. The caller has
// checked that the window and its module exist.
void TPlayCommands::ApplyModuleFreq(IPlayWindow* w) {
  if (PlayingChipOf(w) != 0) return;
  output_.StopPlayback();
  synth_.SetChipClock(w->Module()->ChipFreq);
  synth_.SetIntFreq(w->Module()->IntFreq);
}

// Returns true when the output was merely suspended, which happens only between held lines, and
// the caller must then resume it. It judges by the old PlayMode, so it has to be called before the
// new mode is set.
bool TPlayCommands::HoldOrStop() {
  if (!SoundPlays()) return false;
  if (ISoundOutputListener* l = output_.Listener()) l->PlayingOff();
  if (control_.PlayMode == kPlayHeldLine && output_.IsFillerRunning()) {
    output_.SuspendPlayback();
    return true;
  }
  output_.StopPlayback();
  return false;
}

// The argument is the result of HoldOrStop, taken before the player was moved.
void TPlayCommands::StartOrResume(bool resume) {
  if (resume)
    output_.ResumePlayback();
  else
    output_.StartPlayback();
}

// ---------------------------------------------------------------------------------------------
// Main window commands

void TPlayCommands::PlayFromStart(IPlayWindow* w) {
  // An empty song is refused before the stop, so whatever sounds at that moment goes on.
  if (!w || !w->Module() || w->Module()->Positions.Length == 0) return;
  output_.StopPlayback();
  if (!control_.PrepareFromStart(w)) return;
  output_.StartPlayback();
}

void TPlayCommands::PlayPatternFromStart(IPlayWindow* w) {
  if (!w || !w->Module()) return;
  output_.StopPlayback();
  if (!control_.PreparePatternFromStart(w)) return;
  output_.StartPlayback();
}

void TPlayCommands::PlayFromLine(IPlayWindow* w) {
  // A window whose song or pattern plays is left alone, whereas a held line in it is replaced.
  if (!w || !w->Module() || IsWindowPlaying(w)) return;
  output_.StopPlayback();
  if (!TPlaybackControl::HasPositions(w)) return;
  control_.PlayMode = kPlayPositions;
  if (w->TSPartner(0))
    RestartPlayingTS(w, false, false);
  else
    RestartPlaying(w, false, false);
}

void TPlayCommands::PlayPatternFromLine(IPlayWindow* w) {
  if (!w || !w->Module()) return;
  // Any song or pattern that sounds blocks this command, whichever window it belongs to;
  // PlayFromLine looks at its own window only.
  if (SoundPlays() && control_.PlayMode < kPlayHeldLine) return;
  output_.StopPlayback();
  if (!TPlaybackControl::HasPositions(w)) return;
  const int pattern = w->CurrentPattern();
  // The pattern has to exist before the player is sent to it; the range check keeps other numbers
  // from being used as an index.
  if (pattern >= 0 && pattern < kMaxPatterns) ValidatePattern(*w->Module(), pattern);
  if (w->TSPartner(0))
    RestartPlayingTS(w, true, false);
  else
    RestartPlaying(w, true, false);
}

void TPlayCommands::PlayStop(IPlayWindow* w) {
  if (!w || !w->Module()) return;
  const int page = w->Page();
  if (page == kPageSamples || page == kPageOrnaments) {
    output_.StopPlayback();
    // Test lines are passed on as negative numbers: samples use row 1, sent as -2, and ornaments
    // row 0, sent as -1. RestoreHeldNotes turns them back with -1 - line.
    const int testLine = page == kPageSamples ? 1 : 0;
    const TPattern* test = w->Module()->Patterns[kTestLinePattern].get();
    if (test && test->Items[testLine].Channel[0].Note >= 0) RestartPlayingLine(w, -1 - testLine);
    return;
  }
  if (SoundPlays()) {
    // Asked before the stop, since the answer depends on sound playing. If this window was
    // playing, the command ends in silence; if another window or a held line was sounding, this
    // window takes over.
    const bool wasPlaying = IsWindowPlaying(w);
    output_.StopPlayback();
    if (wasPlaying) return;
  }
  if (!TPlaybackControl::HasPositions(w)) return;
  control_.PlayMode = kPlayPositions;
  control_.ChoosePlayingWindows(w);
  control_.RerollToPos(w, w->SelectedPosition(), 1);
  output_.StartPlayback();
}

void TPlayCommands::Stop() {
  output_.StopPlayback();
}

// ---------------------------------------------------------------------------------------------
// Restarts

void TPlayCommands::RestartPlaying(IPlayWindow* w, bool patternMode, bool alone) {
  if (!w || !w->Module()) return;
  ApplyModuleFreq(w);
  const bool resume = HoldOrStop();
  // Clears a hold left by an earlier restart; only the Shift case below sets it again.
  player_.HoldLine = false;
  control_.PlayMode = patternMode ? kPlayPattern : kPlayPositions;
  if (alone)
    control_.PlayingWindows = {nullptr, w, nullptr, nullptr};
  else
    control_.ChoosePlayingWindows(w);
  control_.NumberOfChips = 1;
  player_.SelectChip(w->Module(), 1);
  player_.SetPattern(w->CurrentPattern());
  if (alone && w->ShiftHeld()) {
    control_.RerollToLine0(w, 1);
    player_.HoldLine = true;
  } else {
    control_.RerollToLine(w, 1);
  }
  StartOrResume(resume);
}

void TPlayCommands::RestartPlayingTS(IPlayWindow* w, bool patternMode, bool hold) {
  if (!w || !w->Module()) return;
  output_.StopPlayback();
  player_.HoldLine = false;
  control_.PlayMode = patternMode ? kPlayPattern : kPlayPositions;
  control_.ChoosePlayingWindows(w);
  if (hold || w->ShiftHeld()) {
    player_.HoldLine = true;
    // With hold set, RestartPlayingNote has already brought the player to the line, and another
    // reroll would lose that place.
    if (!hold) control_.RerollToLine0(w, 1);
  } else {
    control_.RerollToLine(w, 1);
  }
  output_.StartPlayback();
}

// After the reset of a held line the channels keep their notes, and an envelope that was set
// keeps its period and shape, so that the line sounds as it would in the song.
void TPlayCommands::RestoreHeldNotes(IPlayWindow* w, int line) {
  TModule& m = *w->Module();
  TChipState& st = player_.ChipStates[1];
  // Envelope period, shape and notes are copied out first because st refers to the live chip
  // state, which the reset below changes.
  const uint16_t envBase = st.EnvBase;
  const uint8_t shape = player_.Registers[1].EnvShape;
  player_.SelectChip(&m, 1);
  const int testChannel = std::clamp(player_.TestLineChannel, 0, 2);
  std::array<uint8_t, 3> notes{};
  for (int c = 0; c < 3; ++c) notes[c] = st.Chan[c].Note;
  control_.ResetAllChips(false);

  // A test line sounds on one channel, the chosen test channel, while a pattern line restores all
  // three.
  const bool testLine = line < 0;
  const int first = testLine ? testChannel : 0;
  const int last = testLine ? testChannel : 2;
  bool envelope = false;
  for (int c = first; c <= last; ++c) {
    st.Chan[c].Note = notes[c];
    envelope = envelope || m.Chans[c].EnvelopeEnabled;
  }
  if (envelope) {
    st.EnvBase = envBase;
    // When no shape was set there is nothing to restore, and the marker value must not reach the
    // chip as a shape.
    if (shape != kNoNewShape) player_.SetEnvelopeShape(1, shape);
  }
  const int pattern = testLine ? kTestLinePattern : w->CurrentPattern();
  const int row = testLine ? -1 - line : line;
  const TPattern* pat =
      pattern >= kTestLinePattern && pattern < kMaxPatterns ? m.Patterns[pattern].get() : nullptr;
  if (pat && row >= 0 && row < kMaxPatternLength) {
    for (int c = first; c <= last; ++c) {
      // A test line keeps its cell in channel 0 whichever channel it sounds on.
      const TChannelLine& cell = pat->Items[row].Channel[testLine ? 0 : c];
      // A cell without a note does not switch its channel on by itself, so an envelope from 1 to
      // 14 does it here; 0 and 15 leave the channel as the reset left it.
      if (cell.Note == kNoNote && cell.Envelope >= 1 && cell.Envelope <= 14)
        st.Chan[c].SoundEnabled = true;
    }
  }
  player_.SetPattern(pattern);
  player_.SetLine(row);
}

void TPlayCommands::RestartPlayingLine(IPlayWindow* w, int line) {
  if (!w || !w->Module()) return;
  ApplyModuleFreq(w);
  const bool resume = HoldOrStop();
  player_.HoldLine = false;
  control_.PlayingWindows = {nullptr, w, nullptr, nullptr};
  control_.NumberOfChips = 1;
  control_.PlayMode = kPlayHeldLine;
  // The notes go back before PlayLine, which then applies the line on top of them.
  RestoreHeldNotes(w, line);
  player_.PlayLine();
  control_.RenderFirst = true;
  StartOrResume(resume);
}

// Replays up to the line before sounding it, so that the line starts from the state the preceding
// ones leave. After a suspended held line, RestartPlayingLine can resume the same output instead
// of starting a new one.
void TPlayCommands::RestartPlayingNote(IPlayWindow* w, int line) {
  if (!w || !w->Module()) return;
  if (player_.HoldLine) output_.StopPlayback();
  ApplyModuleFreq(w);
  // The replay below moves the player: nothing may render meanwhile.
  if (SoundPlays() && !output_.Suspended()) {
    if (control_.PlayMode == kPlayHeldLine && output_.IsFillerRunning())
      output_.SuspendPlayback();
    else
      output_.StopPlayback();
  }
  control_.ChoosePlayingWindows(w);
  control_.RerollToLineNum(w, 1, line, w->Module(), true);
  if (w->TSPartner(0))
    RestartPlayingTS(w, true, true);
  else
    RestartPlayingLine(w, line);
}

void TPlayCommands::RestartPlayingPos(IPlayWindow* w, int position) {
  if (!w || !w->Module() || control_.PlayMode >= kPlayHeldLine) return;
  const int chip = PlayingChipOf(w);
  // The position must lie below the song length: with 4 positions, 0 to 3 are accepted.
  if (chip == 0 || position < 0 || w->Module()->Positions.Length < position + 1) return;
  if (!output_.IsFillerRunning()) return;
  output_.SuspendPlayback();
  control_.RerollToPos(w, position, chip);
  output_.ResumePlayback();
}

void TPlayCommands::StopAndRestart() {
  // Acts only on a song that is sounding; pattern play, held lines and a suspended output are left
  // as they are.
  if (!SoundPlays() || control_.PlayMode != kPlayPositions || output_.Suspended()) return;
  IPlayWindow* w = control_.PlayingWindows[1];
  if (!w || !output_.IsFillerRunning()) return;
  output_.SuspendPlayback();
  control_.RerollToLine(w, 1);
  output_.ResumePlayback();
}

void TPlayCommands::ReleaseLine() {
  // Suspends rather than stops, so the next held line can resume the output.
  if (SoundPlays() && !output_.Suspended()) output_.SuspendPlayback();
}

// ---------------------------------------------------------------------------------------------
// Looping

void TPlayCommands::ToggleLooping() {
  // The flag is read and flipped under one lock, held until the function returns.
  TEditLock lock(output_);
  control_.SetLoopAllowed(!control_.LoopAllowed());
}

void TPlayCommands::ToggleLoopingAll() {
  TEditLock lock(output_);
  control_.SetLoopAllowedAll(!control_.LoopAllowedAll());
}

void TPlayCommands::SetLoopMode(int mode) {
  TEditLock lock(output_);
  control_.SetLoopMode(mode);
}

void TPlayCommands::SetOpenWindowCount(int count) {
  TEditLock lock(output_);
  control_.OpenWindowCount = count;
}

// Returns the window whose song is started next, or null when playback does not move on to another
// window.
IPlayWindow* TPlayCommands::HandleOutputFinished(const std::vector<IPlayWindow*>& openWindows) {
  if (!output_.FinishOutput()) return nullptr;
  if (!control_.LoopAllowedAll() || openWindows.size() < 2) return nullptr;
  const auto it = std::find(openWindows.begin(), openWindows.end(), control_.PlayingWindows[1]);
  // Takes the window after the finished one and wraps round: with A, B and C open, B leads to C
  // and C to A. If the finished window is no longer open, the first one is taken.
  IPlayWindow* next =
      it == openWindows.end() || it + 1 == openWindows.end() ? openWindows.front() : *(it + 1);
  PlayFromStart(next);
  return next;
}

}  // namespace nebrix
