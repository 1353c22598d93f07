// Level tables of the tick-based engines: what each channel adds to the left and right mix at
// each envelope level, built from the chip type, the panning, the output format and the volume.
// Also the channel allocation presets.
#pragma once

#include <array>
#include <cstdint>

#include "chip/chip_emulation.h"
#include "player/registers.h"

namespace nebrix {

inline constexpr int kGlobalVolumeMax = 64;

struct TLevelTables {
  // [channel A, B, C][envelope level 0..31]
  std::array<std::array<int32_t, 32>, 3> Left{};
  std::array<std::array<int32_t, 32>, 3> Right{};
};

struct TMixSetup {
  int ChipType = 2;  // 1 AY, 2 YM
  bool Stereo = true;
  bool EightBit = false;
  std::array<int, 3> Pan = {64, 128, 192};  // 0 left .. 255 right
  int GlobalVolume = 56;                    // 0..64
};

TLevelTables BuildLevelTables(const TMixSetup& setup);

// The volume factor 2^(volume / 64) - 1: 0 at volume 0, 1 at 64.
double GlobalVolumeFactor(int volume);

struct TChanAllocPreset {
  const char* Name;
  std::array<int, 3> Pan;
  int TestLineChannel;       // 0..2: the channel placed in the middle
  std::array<int, 3> Order;  // channels from left to right
};

inline constexpr int kChanAllocCount = 7;
inline constexpr std::array<TChanAllocPreset, kChanAllocCount> kChanAllocPresets = {{
    {"Mono", {128, 128, 128}, 0, {0, 1, 2}},
    {"ABC", {64, 128, 192}, 1, {0, 1, 2}},
    {"ACB", {64, 192, 128}, 2, {0, 2, 1}},
    {"BAC", {128, 64, 192}, 0, {1, 0, 2}},
    {"BCA", {192, 64, 128}, 2, {1, 2, 0}},
    {"CAB", {128, 192, 64}, 0, {2, 0, 1}},
    {"CBA", {192, 128, 64}, 1, {2, 1, 0}},
}};

// The table index a channel sounds at: its fixed amplitude or the envelope level.
inline int ChannelLevel(const TChipEmulation& e, const TRegisters& regs, int c) {
  return e.FixedLevel[c] ? 2 * (regs.Amplitude(c) & 15) + 1 : (e.EnvLevel & 31);
}

inline void MixStereo(const TChipEmulation& e, const TRegisters& regs, const TLevelTables& t,
                      int32_t& mixL, int32_t& mixR) {
  for (int c = 0; c < 3; ++c) {
    if (!e.ChannelOut(c)) continue;
    const int level = ChannelLevel(e, regs, c);
    mixL += t.Left[c][level];
    mixR += t.Right[c][level];
  }
}

inline void MixMono(const TChipEmulation& e, const TRegisters& regs, const TLevelTables& t,
                    int32_t& mixL) {
  for (int c = 0; c < 3; ++c)
    if (e.ChannelOut(c)) mixL += t.Left[c][ChannelLevel(e, regs, c)];
}

}  // namespace nebrix
