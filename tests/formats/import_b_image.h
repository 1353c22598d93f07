// Byte images of module files for the SQT, PT1 and STP import tests, and a shaker that feeds
// truncated and damaged copies of an image to a converter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string_view>
#include <vector>

#include "model/module.h"

namespace nebrix::import_b {

inline constexpr size_t kImageSize = 65536;

// A zero-filled 65536-byte image, as the loader reads a file into; the file size is one past the
// highest byte written unless set.
class Image {
 public:
  Image() : bytes_(kImageSize, 0) {}

  Image& Byte(size_t at, uint8_t v) {
    bytes_.at(at) = v;
    size_ = std::max(size_, at + 1);
    return *this;
  }
  Image& Word(size_t at, uint16_t v) { return Byte(at, v & 0xFF).Byte(at + 1, v >> 8); }
  Image& Bytes(size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t b : v) Byte(at++, b);
    return *this;
  }
  Image& Text(size_t at, std::string_view s) {
    for (char c : s) Byte(at++, static_cast<uint8_t>(c));
    return *this;
  }
  // Cuts the file to n bytes, zeroing what lies beyond as the loader's buffer would hold it.
  Image& Truncate(size_t n) {
    std::fill(bytes_.begin() + n, bytes_.end(), 0);
    size_ = n;
    return *this;
  }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  uint8_t operator[](size_t at) const { return bytes_[at]; }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_ = 0;
};

// What the player and the editors rely on after any conversion, sane input or not.
inline void ExpectPlayableShape(const TModule& m) {
  const TPositionList& pos = m.Positions;
  ASSERT_GE(pos.Length, 0);
  ASSERT_LE(pos.Length, kMaxPositions);
  if (pos.Length > 0) {
    ASSERT_GE(pos.Loop, 0);
    ASSERT_LT(pos.Loop, pos.Length);
  }
  for (int i = 0; i < pos.Length; ++i) {
    ASSERT_GE(pos.Value[i], 0);
    ASSERT_LT(pos.Value[i], kMaxPatterns);
    ASSERT_NE(m.Patterns[pos.Value[i]], nullptr) << "position " << i;
  }
  for (int p = 0; p < kMaxPatterns; ++p) {
    if (!m.Patterns[p]) continue;
    ASSERT_GE(m.Patterns[p]->Length, 0);
    ASSERT_LE(m.Patterns[p]->Length, kMaxPatternLength);
    for (const TPatternLine& line : m.Patterns[p]->Items)
      for (const TChannelLine& cell : line.Channel) {
        ASSERT_GE(cell.Note, kSoundOff);
        ASSERT_LE(cell.Note, kMaxNote);
        ASSERT_LE(cell.Sample, kMaxSamples);
        ASSERT_LE(cell.Ornament, kMaxOrnaments);
        ASSERT_LE(cell.Volume, 15);
        ASSERT_LE(cell.Envelope, 15);
        ASSERT_LE(cell.Command, 15);
        ASSERT_LE(cell.Delay, 15);
      }
  }
  for (int s = 1; s <= kMaxSamples; ++s) {
    if (!m.Samples[s]) continue;
    ASSERT_LE(m.Samples[s]->Length, kMaxSampleLength + 1);
  }
  for (int o = 1; o <= kMaxOrnaments; ++o) {
    if (!m.Ornaments[o]) continue;
    ASSERT_GE(m.Ornaments[o]->Length, 0);
    ASSERT_LE(m.Ornaments[o]->Length, kMaxOrnamentLength);
  }
}

// Whether two converted modules hold the same song.
inline bool SameModule(const TModule& a, const TModule& b) {
  if (a.Title != b.Title || a.Speed != b.Speed || a.NoteTable != b.NoteTable) return false;
  if (a.Positions.Length != b.Positions.Length || a.Positions.Loop != b.Positions.Loop ||
      a.Positions.Value != b.Positions.Value)
    return false;
  for (int p = 0; p < kMaxPatterns; ++p) {
    const TPattern *x = a.Patterns[p].get(), *y = b.Patterns[p].get();
    if (!x != !y) return false;
    if (x && (x->Length != y->Length || x->Items != y->Items)) return false;
  }
  for (int n = 0; n <= kPreviewSlot; ++n) {
    const TSample *x = a.Samples[n].get(), *y = b.Samples[n].get();
    if (!x != !y) return false;
    if (x && (x->Length != y->Length || x->Loop != y->Loop || x->Items != y->Items)) return false;
    const TOrnament *o = a.Ornaments[n].get(), *q = b.Ornaments[n].get();
    if (!o != !q) return false;
    if (o && (o->Length != q->Length || o->Loop != q->Loop || o->Items != q->Items)) return false;
  }
  return true;
}

// Feeds convert(image, size, module) with truncated copies of valid and with copies carrying a
// few random bytes, with a fixed seed. Each result must keep the shape the player relies on, and
// must not change when the buffer holds garbage instead of zeros past the file's end: no byte
// outside the file is ever used.
template <typename Convert>
void ShakeImage(const Image& valid, Convert&& convert, int iterations = 3000) {
  std::mt19937 rng(20240611);
  std::vector<uint8_t> damaged(kImageSize), work(kImageSize);
  const size_t size = valid.size();
  for (int i = 0; i < iterations; ++i) {
    std::copy(valid.data(), valid.data() + kImageSize, damaged.begin());
    size_t n = size;
    if (i % 3 != 1) n = std::uniform_int_distribution<size_t>(0, size)(rng);
    if (i % 3 != 0 && n > 0) {
      const int hits = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int h = 0; h < hits; ++h)
        damaged[std::uniform_int_distribution<size_t>(0, n - 1)(rng)] =
            static_cast<uint8_t>(rng() & 0xFF);
    }
    std::fill(damaged.begin() + n, damaged.end(), 0);
    work = damaged;
    auto module = NewModule();
    convert(work.data(), n, *module);
    ExpectPlayableShape(*module);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "iteration " << i << ", size " << n;
      return;
    }
    work = damaged;
    std::fill(work.begin() + n, work.end(), static_cast<uint8_t>(0xA5 + i));
    auto other = NewModule();
    convert(work.data(), n, *other);
    if (!SameModule(*module, *other)) {
      ADD_FAILURE() << "bytes past the end changed the result: iteration " << i << ", size " << n;
      return;
    }
  }
}

}  // namespace nebrix::import_b
