// Builds small modules in memory for the engine tests.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

#include "model/module.h"
#include "player/playback.h"
#include "player/player.h"

namespace nebrix::test_support {

// A cell in the form of the pattern editor: note, sample, envelope shape, ornament, volume,
// command, delay, parameter.
inline TChannelLine MakeCell(int note, int sample = 0, int envelope = 0, int ornament = 0,
                             int volume = 0, int command = 0, int delay = 0, int parameter = 0) {
  TChannelLine c;
  c.Note = static_cast<int8_t>(note);
  c.Sample = static_cast<uint8_t>(sample);
  c.Envelope = static_cast<uint8_t>(envelope);
  c.Ornament = static_cast<uint8_t>(ornament);
  c.Volume = static_cast<uint8_t>(volume);
  c.Command = static_cast<uint8_t>(command);
  c.Delay = static_cast<uint8_t>(delay);
  c.Parameter = static_cast<uint8_t>(parameter);
  return c;
}

// A tick with tone only at the given amplitude.
inline TSampleTick ToneTick(int amplitude, int toneShift = 0) {
  TSampleTick t;
  t.ToneOn = true;
  t.Amplitude = static_cast<uint8_t>(amplitude);
  t.ToneShift = static_cast<int16_t>(toneShift);
  return t;
}

class ModuleBuilder {
 public:
  ModuleBuilder() : module_(NewModule()) {}

  TModule& Module() { return *module_; }
  std::unique_ptr<TModule> Take() { return std::move(module_); }

  ModuleBuilder& Speed(int speed) {
    module_->Speed = static_cast<uint8_t>(speed);
    return *this;
  }
  ModuleBuilder& Features(int level) {
    module_->FeaturesLevel = level;
    return *this;
  }
  ModuleBuilder& Positions(std::initializer_list<int> patterns, int loop = 0) {
    int i = 0;
    for (int p : patterns) module_->Positions.Value[i++] = p;
    module_->Positions.Length = i;
    module_->Positions.Loop = loop;
    return *this;
  }
  TPattern& Pattern(int n, int length) {
    ValidatePattern(*module_, n);
    module_->Patterns[n]->Length = length;
    return *module_->Patterns[n];
  }
  TChannelLine& Cell(int pattern, int line, int channel) {
    return module_->Patterns[pattern]->Items[line].Channel[channel];
  }
  TPatternLine& Line(int pattern, int line) { return module_->Patterns[pattern]->Items[line]; }
  TSample& Sample(int n, std::vector<TSampleTick> ticks, int loop = 0) {
    ValidateSample(*module_, n);
    TSample& s = *module_->Samples[n];
    s.Length = static_cast<uint8_t>(ticks.size());
    s.Loop = static_cast<uint8_t>(loop);
    for (size_t i = 0; i < ticks.size(); ++i) s.Items[i] = ticks[i];
    return s;
  }
  TOrnament& Ornament(int n, std::vector<int> items, int loop = 0) {
    ValidateOrnament(*module_, n);
    TOrnament& o = *module_->Ornaments[n];
    o.Length = static_cast<int>(items.size());
    o.Loop = loop;
    for (size_t i = 0; i < items.size(); ++i) o.Items[i] = static_cast<int8_t>(items[i]);
    return o;
  }

 private:
  std::unique_ptr<TModule> module_;
};

// A player with its playback control, playing one or more modules from the start.
struct PlayRig {
  Player player;
  TPlaybackControl control{player};
  std::vector<std::unique_ptr<TPlayTarget>> windows;

  // Chips 1..n play the given modules from position 0 (a Turbo Sound set when several).
  explicit PlayRig(std::initializer_list<TModule*> modules) {
    for (TModule* m : modules) windows.push_back(std::make_unique<TPlayTarget>(m));
    if (windows.size() > 1)
      windows[0]->SetPartners(windows[1].get(), windows.size() > 2 ? windows[2].get() : nullptr);
    control.SetLoopMode(0);
  }
  TPlayTarget& Window(int i = 0) { return *windows[i]; }

  bool Start() { return control.PrepareFromStart(windows[0].get()); }

  // One interrupt of every chip; returns chip 1's registers.
  const TRegisters& Step() {
    control.StepAllChips();
    return player.Registers[1];
  }
  std::vector<TRegisters> Run(int frames, int chip = 1) {
    std::vector<TRegisters> out;
    for (int i = 0; i < frames; ++i) {
      control.StepAllChips();
      out.push_back(player.Registers[chip]);
    }
    return out;
  }
};

}  // namespace nebrix::test_support
