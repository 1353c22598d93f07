// The play commands of the main window and the restart operations the editors call: they
// choose what plays, prepare the player through the playback control and drive the sound
// output. All of them run on the owner thread (the user interface), like the output's controls.
#pragma once

#include <vector>

#include "audio/sound_output.h"
#include "chip/synthesizer.h"
#include "player/playback.h"

namespace nebrix {

class TPlayCommands {
 public:
  TPlayCommands(TPlaybackControl& control, TSynthesizer& synth, TSoundOutput& output);

  // "Play from Start": the whole module (and its Turbo Sound partners) from position 0.
  void PlayFromStart(IPlayWindow* w);
  // "Play Pattern from Start": the window's pattern from line 0, instruments kept.
  void PlayPatternFromStart(IPlayWindow* w);
  // "Play from Line": positions mode from the window's position and line.
  void PlayFromLine(IPlayWindow* w);
  // "Play Pattern from Line": pattern mode from the window's line.
  void PlayPatternFromLine(IPlayWindow* w);
  // "Play/Stop": stops what plays; unless w itself was playing, plays w from the start of its
  // selected position, or on its samples or ornaments page that page's test line.
  void PlayStop(IPlayWindow* w);
  // "Stop".
  void Stop();

  void RestartPlaying(IPlayWindow* w, bool patternMode, bool alone);
  void RestartPlayingTS(IPlayWindow* w, bool patternMode, bool hold);
  // Plays line `line` of w's current pattern and holds it; line -1 - t plays test line t
  // (0 the ornament test line, 1 the sample test line).
  void RestartPlayingLine(IPlayWindow* w, int line);
  // The note entered on `line` sounds with the instruments in force there, partners included.
  void RestartPlayingNote(IPlayWindow* w, int line);
  // Moves a running play of w to the start of `position`.
  void RestartPlayingPos(IPlayWindow* w, int position);
  // Rerolls a positions play to chip 1's window's current line, after a settings change.
  void StopAndRestart();
  // The key that holds a line was released: the sound is held, the device stays open.
  void ReleaseLine();

  // "Toggle looping" and "Toggle looping all"; safe while a song plays.
  void ToggleLooping();
  void ToggleLoopingAll();
  void SetLoopMode(int mode);
  // Module windows open, for the "loop all" rule; safe while a song plays.
  void SetOpenWindowCount(int count);

  // The owner's handler of ISoundOutputListener::OutputFinished. Closes the output; with
  // "Toggle looping all" and more than one window open, plays the window after the one that
  // played (in `openWindows` order) from its start and returns it. Null otherwise, and when a
  // stop had already dealt with the ending.
  IPlayWindow* HandleOutputFinished(const std::vector<IPlayWindow*>& openWindows);

  // w takes part in a play started by a play command (positions or pattern mode).
  bool IsWindowPlaying(const IPlayWindow* w) const;
  // w is one of the windows of the current play, in any mode; 0 or its chip number.
  int PlayingChipOf(const IPlayWindow* w) const;

 private:
  bool SoundPlays() const { return output_.IsPlaying(); }
  // Takes w's clock and interrupt frequency when w is not playing, stopping the sound first.
  void ApplyModuleFreq(IPlayWindow* w);
  // Suspends a held line (true) or stops any other play; nothing when nothing plays.
  bool HoldOrStop();
  void RestoreHeldNotes(IPlayWindow* w, int line);
  void StartOrResume(bool resume);

  TPlaybackControl& control_;
  TSynthesizer& synth_;
  TSoundOutput& output_;
  Player& player_;
};

}  // namespace nebrix
