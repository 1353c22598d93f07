// The program's sound: the player, the synthesizer, the sound output and the play commands,
// behind the main window's play seam.
#pragma once

#include <memory>

#include "audio/play_commands.h"
#include "audio/sound_output.h"
#include "chip/synthesizer.h"
#include "player/playback.h"
#include "player/player.h"
#include "shell/play_engine.h"

namespace nebrix {

class TSoundPlayEngine final : public IPlayEngine, private ISoundOutputListener {
 public:
  TSoundPlayEngine();
  ~TSoundPlayEngine() override;

  bool Available() const override { return true; }
  void SetListener(IPlayListener* listener) override { listener_ = listener; }
  bool Start(TPlayRequest request, IPlayWindow* active) override;
  void Stop() override;
  bool IsPlaying() const override { return output_.IsPlaying(); }
  int PlayMode() const override { return control_.PlayMode; }
  void SetLooping(bool loopOne, bool loopAll) override;
  void SetOpenWindowCount(int count) override { commands_.SetOpenWindowCount(count); }
  void SetChipType(int chipType) override;
  void SetChannelMapping(int index) override { synth_.SetChanAlloc(index); }
  void SetGlobalVolume(int volume) override { synth_.SetGlobalVolume(volume); }
  void ApplySettings(const TSettings& settings) override;
  void FinishOutput() override { output_.FinishOutput(); }

 private:
  // Sound output notices, passed on to the main window (which carries them to its thread).
  void ShowPlayingLine(int chip, uint32_t packed) override;
  void PlayingOff() override;
  void OutputFinished() override;
  void ShowWarning(const std::string& text) override;

  Player player_;
  TPlaybackControl control_{player_};
  TSynthesizer synth_{control_};
  TSoundOutput output_{control_, synth_};
  TPlayCommands commands_{control_, synth_, output_};
  IPlayListener* listener_ = nullptr;
};

}  // namespace nebrix
