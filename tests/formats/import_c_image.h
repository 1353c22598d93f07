// Test helpers for the PSC, FTC and FLS importers: a module image like the loader's (a
// zero-filled 65536-byte buffer written little-endian; the file size is the end of the furthest
// write unless set), a check of the ranges the player relies on, and a driver that feeds damaged
// copies of an image to a converter.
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

namespace nebrix::import_c_test {

class Image {
 public:
  Image() : bytes_(65536, 0) {}

  Image& Byte(size_t at, int v) {
    bytes_.at(at) = static_cast<uint8_t>(v);
    size_ = std::max(size_, at + 1);
    return *this;
  }
  Image& Word(size_t at, int v) { return Byte(at, v & 0xFF).Byte(at + 1, (v >> 8) & 0xFF); }
  Image& Bytes(size_t at, std::initializer_list<int> values) {
    for (int v : values) Byte(at++, v);
    return *this;
  }
  Image& Text(size_t at, std::string_view s) {
    for (char c : s) Byte(at++, static_cast<uint8_t>(c));
    return *this;
  }
  Image& SetSize(size_t size) {
    size_ = size;
    return *this;
  }
  int WordAt(size_t at) const { return bytes_.at(at) | bytes_.at(at + 1) << 8; }

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Data() { return bytes_.data(); }
  size_t Size() const { return size_; }
  const std::vector<uint8_t>& Buffer() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// The first broken range that the player relies on, or "" when the module keeps them all.
inline std::string RangeFault(const TModule& m) {
  const TPositionList& p = m.Positions;
  if (p.Length < 0 || p.Length > kMaxPositions) return "positions length";
  if (p.Length > 0 && (p.Loop < 0 || p.Loop >= p.Length)) return "positions loop";
  for (int i = 0; i < p.Length; ++i) {
    if (p.Value[i] < 0 || p.Value[i] >= kMaxPatterns) return "position value";
    if (!m.Patterns[p.Value[i]]) return "position names an absent pattern";
  }
  for (int n = 0; n < kMaxPatterns; ++n) {
    const TPattern* pat = m.Patterns[n].get();
    if (!pat) continue;
    if (pat->Length < 0 || pat->Length > kMaxPatternLength) return "pattern length";
    for (int l = 0; l < pat->Length; ++l)
      for (const TChannelLine& c : pat->Items[l].Channel) {
        if (c.Note < kSoundOff || c.Note > kMaxNote) return "note";
        if (c.Sample > kMaxSamples || c.Ornament > kMaxOrnaments) return "instrument number";
        if (c.Volume > 15 || c.Envelope > 15 || c.Command > 15 || c.Delay > 15) return "cell";
      }
  }
  for (int n = 1; n <= kMaxSamples; ++n) {
    const TSample* s = m.Samples[n].get();
    if (s && (s->Length < 1 || s->Length > kMaxSampleLength || s->Loop >= s->Length))
      return "sample " + std::to_string(n);
    if (s)
      for (const TSampleTick& t : s->Items)
        if (t.EnvNoiseShift < -16 || t.EnvNoiseShift > 15 || t.Amplitude > 15)
          return "sample tick " + std::to_string(n);
  }
  for (int n = 0; n <= kMaxOrnaments; ++n) {
    const TOrnament* o = m.Ornaments[n].get();
    if (o &&
        (o->Length < 1 || o->Length > kMaxOrnamentLength || o->Loop < 0 || o->Loop >= o->Length))
      return "ornament " + std::to_string(n);
  }
  return "";
}

// Calls convert(data, size) on `iterations` damaged copies of base: cut short, with random bytes
// overwritten, or both. The seed is fixed so that a failure repeats.
template <typename Convert>
void ForDamagedCopies(const Image& base, int iterations, uint32_t seed, Convert convert) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> copy;
  for (int i = 0; i < iterations; ++i) {
    copy = base.Buffer();
    size_t size = base.Size();
    const int kind = i % 3;
    if (kind != 1) size = std::uniform_int_distribution<size_t>(0, base.Size())(rng);
    if (kind != 0) {
      const int hits = std::uniform_int_distribution<int>(1, 12)(rng);
      for (int h = 0; h < hits; ++h) {
        const size_t at = std::uniform_int_distribution<size_t>(0, base.Size() - 1)(rng);
        copy[at] = static_cast<uint8_t>(rng());
      }
    }
    // The loader's buffer holds nothing past the bytes read.
    std::fill(copy.begin() + static_cast<std::ptrdiff_t>(size), copy.end(), 0);
    convert(copy.data(), size);
  }
}

}  // namespace nebrix::import_c_test
