// Helpers of the binary format tests: ImageBuilder makes a module image, a zero-filled
// 65536-byte buffer like the loader's, written little-endian at given offsets (the file size is
// the end of the furthest write unless set); ModuleRangeFault checks that a converted module
// keeps the ranges the player relies on, whatever the file held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "model/module.h"

namespace nebrix::test {

class ImageBuilder {
 public:
  ImageBuilder() : bytes_(65536, 0) {}

  ImageBuilder& Byte(size_t at, uint8_t v) {
    bytes_.at(at) = v;
    size_ = std::max(size_, at + 1);
    return *this;
  }
  ImageBuilder& Word(size_t at, uint16_t v) {
    Byte(at, static_cast<uint8_t>(v & 0xFF));
    return Byte(at + 1, static_cast<uint8_t>(v >> 8));
  }
  ImageBuilder& Bytes(size_t at, std::initializer_list<int> values) {
    for (int v : values) Byte(at++, static_cast<uint8_t>(v));
    return *this;
  }
  ImageBuilder& Text(size_t at, std::string_view s) {
    for (char ch : s) Byte(at++, static_cast<uint8_t>(ch));
    return *this;
  }
  ImageBuilder& SetSize(size_t size) {
    size_ = size;
    return *this;
  }

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* MutableData() { return bytes_.data(); }
  size_t Size() const { return size_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// Calls convert(data, size) for iterations images made from base: cut to a random size, with a
// few random bytes overwritten, both, or random bytes throughout. The seed is fixed so that a
// failure repeats.
template <typename Convert>
void ForEachDamagedImage(const ImageBuilder& base, int iterations, uint32_t seed, Convert convert) {
  std::mt19937 rng(seed);
  const size_t baseSize = std::max<size_t>(base.Size(), 1);
  std::vector<uint8_t> image(65536);
  for (int i = 0; i < iterations; ++i) {
    std::copy(base.Data(), base.Data() + 65536, image.begin());
    size_t size = baseSize;
    const int mode = static_cast<int>(rng() % 4);
    if (mode == 0 || mode == 2) size = rng() % (baseSize + 1);
    if (mode == 1 || mode == 2) {
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int f = 0; f < flips; ++f) image[rng() % baseSize] = static_cast<uint8_t>(rng());
    }
    if (mode == 3) {
      size = rng() % 4096;
      std::fill(image.begin(), image.end(), 0);
      for (size_t k = 0; k < size; ++k) image[k] = static_cast<uint8_t>(rng());
    }
    // The loader's buffer holds zeros past the file.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(size), image.end(), 0);
    convert(image.data(), size);
  }
}

// The first range the player relies on that a converted module breaks, or "" when it keeps
// them all. Pattern lengths of 0 are allowed here: they are the module check's to report.
inline std::string ModuleRangeFault(const TModule& m) {
  const TPositionList& pos = m.Positions;
  if (pos.Length < 0 || pos.Length > kMaxPositions) return "positions length";
  if (pos.Length > 0 && (pos.Loop < 0 || pos.Loop >= pos.Length)) return "positions loop";
  for (int p = 0; p < kMaxPatterns; ++p) {
    const TPattern* pat = m.Patterns[p].get();
    if (!pat) continue;
    if (pat->Length < 0 || pat->Length > kMaxPatternLength) return "pattern length";
    for (const TPatternLine& line : pat->Items) {
      if (line.Noise > 31) return "noise";
      for (const TChannelLine& c : line.Channel) {
        if (c.Note < kSoundOff || c.Note > kMaxNote) return "note";
        if (c.Sample > kMaxSamples || c.Ornament > kMaxOrnaments) return "instrument";
        if (c.Volume > 15 || c.Envelope > 15) return "volume or envelope";
        if (c.Command > 15 || c.Delay > 15) return "command";
      }
    }
  }
  if (m.Samples[0] || m.Samples[kPreviewSlot]) return "sample slot";
  for (int s = 1; s <= kMaxSamples; ++s) {
    const TSample* smp = m.Samples[s].get();
    if (!smp) continue;
    if (smp->Length < 1 || smp->Length > kMaxSampleLength || smp->Loop >= smp->Length)
      return "sample length or loop";
    for (const TSampleTick& t : smp->Items)
      if (t.Amplitude > 15 || t.EnvNoiseShift < -16 || t.EnvNoiseShift > 15) return "sample tick";
  }
  if (m.Ornaments[0] || m.Ornaments[kPreviewSlot]) return "ornament slot";
  for (int o = 1; o <= kMaxOrnaments; ++o) {
    const TOrnament* orn = m.Ornaments[o].get();
    if (!orn) continue;
    if (orn->Length < 1 || orn->Length > kMaxOrnamentLength || orn->Loop < 0 ||
        orn->Loop >= orn->Length)
      return "ornament length or loop";
  }
  return "";
}

}  // namespace nebrix::test
