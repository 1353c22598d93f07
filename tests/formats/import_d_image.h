// Helpers of the GTR, PSM, FXM and AY container tests: a byte image built at given offsets, a
// source of damaged copies of it, a check of the ranges the player relies on, and a walk over a
// converted module's lines.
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

namespace nebrix::importd {

// A zero-filled 65536-byte image like the loader's; the file size is the end of the furthest
// write unless set.
class Image {
 public:
  Image() : bytes_(65536, 0) {}

  Image& Byte(size_t at, int v) {
    bytes_.at(at) = static_cast<uint8_t>(v);
    size_ = std::max(size_, at + 1);
    return *this;
  }
  Image& Bytes(size_t at, std::initializer_list<int> values) {
    for (int v : values) Byte(at++, v);
    return *this;
  }
  Image& Bytes(size_t at, const std::vector<int>& values) {
    for (int v : values) Byte(at++, v);
    return *this;
  }
  Image& Word(size_t at, int v) { return Bytes(at, {v & 0xFF, (v >> 8) & 0xFF}); }
  Image& WordBE(size_t at, int v) { return Bytes(at, {(v >> 8) & 0xFF, v & 0xFF}); }
  Image& Text(size_t at, std::string_view s) {
    for (char ch : s) Byte(at++, static_cast<uint8_t>(ch));
    return *this;
  }
  Image& SetSize(size_t size) {
    size_ = size;
    return *this;
  }

  const uint8_t* Data() const { return bytes_.data(); }
  size_t Size() const { return size_; }
  // The bytes of the file: the image up to its size.
  std::vector<uint8_t> File() const { return {bytes_.begin(), bytes_.begin() + size_}; }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// A plain ".fxm" file of the bytes that img holds from load to its size.
inline std::vector<uint8_t> FxmFile(const Image& img, uint16_t load) {
  std::vector<uint8_t> file = {
      0, 0, 0, 0, static_cast<uint8_t>(load & 0xFF), static_cast<uint8_t>(load >> 8)};
  file.insert(file.end(), img.Data() + load, img.Data() + img.Size());
  return file;
}

// An address as the two bytes of a little-endian word, for writing program codes.
inline int Lo(int address) {
  return address & 0xFF;
}
inline int Hi(int address) {
  return (address >> 8) & 0xFF;
}

// Calls use(bytes, size) with iterations damaged copies of file: cut short, with a few bytes
// overwritten, both, or random bytes of a random length. bytes holds 65536 bytes, zero past size,
// like the loader's buffer. The seed is fixed so that a failure repeats.
template <typename Use>
void ForEachDamagedCopy(const std::vector<uint8_t>& file, int iterations, uint32_t seed, Use use) {
  std::mt19937 rng(seed);
  const size_t base = std::max<size_t>(file.size(), 1);
  std::vector<uint8_t> bytes(65536);
  for (int i = 0; i < iterations; ++i) {
    std::fill(bytes.begin(), bytes.end(), 0);
    std::copy(file.begin(), file.end(), bytes.begin());
    size_t size = file.size();
    const int mode = static_cast<int>(rng() % 4);
    if (mode == 0 || mode == 2) size = rng() % (base + 1);
    if (mode == 1 || mode == 2) {
      const int flips = 1 + static_cast<int>(rng() % 6);
      for (int f = 0; f < flips; ++f) bytes[rng() % base] = static_cast<uint8_t>(rng());
    }
    if (mode == 3) {
      size = rng() % (2 * base);
      for (size_t k = 0; k < size; ++k) bytes[k] = static_cast<uint8_t>(rng());
    }
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(size), bytes.end(), 0);
    use(bytes.data(), size);
  }
}

// The first range the player relies on that the module breaks, or "" when it keeps them all.
// Pattern lengths of 0 are allowed: the loader's check rejects them with its own message.
inline std::string RangeFault(const TModule& m) {
  const TPositionList& p = m.Positions;
  if (p.Length < 0 || p.Length > kMaxPositions) return "positions length";
  if (p.Length > 0 && (p.Loop < 0 || p.Loop >= p.Length)) return "positions loop";
  for (int i = 0; i < p.Length; ++i)
    if (p.Value[i] < 0 || p.Value[i] >= kMaxPatterns) return "position value";
  for (int n = 0; n < kMaxPatterns; ++n) {
    const TPattern* pat = m.Patterns[n].get();
    if (!pat) continue;
    if (pat->Length < 0 || pat->Length > kMaxPatternLength) return "pattern length";
    for (const TPatternLine& line : pat->Items) {
      if (line.Noise > 31) return "line noise";
      for (const TChannelLine& c : line.Channel)
        if (c.Note < kSoundOff || c.Note > kMaxNote || c.Sample > kMaxSamples ||
            c.Ornament > kMaxOrnaments || c.Volume > 15 || c.Envelope > 15 || c.Command > 15 ||
            c.Delay > 15)
          return "cell";
    }
  }
  for (int s = 1; s <= kMaxSamples; ++s) {
    const TSample* smp = m.Samples[s].get();
    if (!smp) continue;
    if (smp->Length < 1 || smp->Length > kMaxSampleLength || smp->Loop >= smp->Length)
      return "sample " + std::to_string(s);
    for (const TSampleTick& t : smp->Items)
      if (t.Amplitude > 15 || t.EnvNoiseShift < -16 || t.EnvNoiseShift > 15)
        return "sample tick " + std::to_string(s);
  }
  for (int o = 0; o <= kMaxOrnaments; ++o) {
    const TOrnament* orn = m.Ornaments[o].get();
    if (!orn) continue;
    if (orn->Length < 1 || orn->Length > kMaxOrnamentLength || orn->Loop < 0 ||
        orn->Loop >= orn->Length)
      return "ornament " + std::to_string(o);
  }
  return "";
}

// A played line: its pattern, its index and how many interrupts it lasts.
struct PlayedLine {
  int pattern;
  int line;
  int duration;
};

// The lines in play order (positions 0..Length-1) with the speed each one plays at: the module's
// speed, changed by command 11 in any channel.
inline std::vector<PlayedLine> PlayedLines(const TModule& m) {
  std::vector<PlayedLine> out;
  int speed = m.Speed;
  for (int i = 0; i < m.Positions.Length; ++i) {
    const int n = m.Positions.Value[i];
    const TPattern* pat = m.Patterns[n].get();
    if (!pat) continue;
    for (int l = 0; l < pat->Length; ++l) {
      for (const TChannelLine& c : pat->Items[l].Channel)
        if (c.Command == 11 && c.Parameter != 0) speed = c.Parameter;
      out.push_back({n, l, speed});
    }
  }
  return out;
}

}  // namespace nebrix::importd
