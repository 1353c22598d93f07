// Process-wide settings the engine reads, with the defaults a missing configuration key gives.
// The configuration file reader and writer fill this record; the engine only reads it.
#pragma once

#include <cstdint>
#include <string>

namespace nebrix {

struct TSettings {
  // New-module defaults.
  int32_t DefaultChipFreq = 1750000;
  int32_t DefaultIntFreq = 48828;
  int32_t FeaturesLevel = 3;  // 0..2; 3 = "Try to detect", which gives new modules level 1
  bool NebrixModuleHeader = true;
  int32_t DefaultTable = 2;

  // Loader switches.
  bool DetectFeaturesLevel = true;
  bool DetectModuleHeader = true;

  // Playback.
  int32_t LoopMode = 1;  // 0 no looping, 1 loop the playing module, 2 loop over all open modules
  bool MoveBetweenPatrns = true;
  int32_t GlobalVolume = 56;

  // Audio output format.
  int32_t SampleRate = 44100;
  int32_t SampleBit = 16;
  int32_t NumberOfChannels = 2;
  int32_t BufLen_ms = 100;
  int32_t NumberOfBuffers = 3;
  int32_t WODevice = 0;

  // Chip and mixer.
  int32_t ChipType = 2;  // 1 AY, 2 YM
  int32_t RenderEngine = 2;
  int32_t ChanAllocIndex = 1;
  int32_t PanoramA = 64;
  int32_t PanoramB = 128;
  int32_t PanoramC = 192;
  bool Filtering = true;
  int32_t FilterQ = 64;
  int32_t DCType = 1;
  int32_t DCCutOff = 3;

  // WAV export choices.
  int32_t ExportSampleRate = 1;
  int32_t ExportBitRate = 0;
  int32_t ExportChannels = 1;
  int32_t ExportChip = 1;
  int32_t ExportRepeats = 0;
  std::string ExportPath;

  // The features level a new module gets from the configured value.
  int32_t NewModuleFeaturesLevel() const {
    return FeaturesLevel >= 0 && FeaturesLevel <= 2 ? FeaturesLevel : 1;
  }
};

// The defaults of a missing configuration file.
const TSettings& DefaultSettings();

}  // namespace nebrix
