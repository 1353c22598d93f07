/*
 * Turns play requests into commands on the player and synthesizer, and hands the output's notices
 * to the listener, if one is set. Notices are forwarded on the thread they arrive on, so the
 * listener has to change threads itself.
 */
#include "shell/sound_play_engine.h"

namespace nebrix {

TSoundPlayEngine::TSoundPlayEngine() {
  output_.SetListener(this);
}

TSoundPlayEngine::~TSoundPlayEngine() {
  // Stopping comes first, while this object is still attached, so a notice raised by the stop can
  // still be passed on.
  commands_.Stop();
  output_.SetListener(nullptr);
}

bool TSoundPlayEngine::Start(TPlayRequest request, IPlayWindow* active) {
  switch (request) {
    case TPlayRequest::kFromStart:
      commands_.PlayFromStart(active);
      break;
    case TPlayRequest::kPatternFromStart:
      commands_.PlayPatternFromStart(active);
      break;
    case TPlayRequest::kFromLine:
      commands_.PlayFromLine(active);
      break;
    case TPlayRequest::kPatternFromLine:
      commands_.PlayPatternFromLine(active);
      break;
    case TPlayRequest::kFromSelectedPosition:
      commands_.PlayStop(active);
      break;
  }
  // The result is read from the output after the command, so a request that leaves nothing playing
  // returns false.
  return output_.IsPlaying();
}

void TSoundPlayEngine::Stop() {
  commands_.Stop();
}

void TSoundPlayEngine::SetLooping(bool loopOne, bool loopAll) {
  // Looping one module wins over looping all: (true, true) gives mode 1, (false, true) mode 2.
  commands_.SetLoopMode(loopOne ? 1 : loopAll ? 2 : 0);
}

void TSoundPlayEngine::SetChipType(int chipType) {
  synth_.SetChipType(chipType);
  // Engines 0 and 1 take a new level table only from a fresh start of the interrupt.
  if (output_.IsPlaying()) commands_.StopAndRestart();
}

void TSoundPlayEngine::ApplySettings(const TSettings& settings) {
  if (output_.IsPlaying()) return;  // taken by the next play
  synth_.ApplySettings(settings);
  output_.ApplySettings(settings);
  commands_.SetLoopMode(settings.LoopMode);
}

void TSoundPlayEngine::ShowPlayingLine(int chip, uint32_t packed) {
  if (listener_) listener_->PlayingLine(chip, packed);
}

void TSoundPlayEngine::PlayingOff() {
  if (listener_) listener_->PlayingCouldNotStart("");
}

void TSoundPlayEngine::OutputFinished() {
  if (listener_) listener_->OutputFinished();
}

void TSoundPlayEngine::ShowWarning(const std::string& text) {
  if (listener_) listener_->PlayingCouldNotStart(text);
}

}  // namespace nebrix
