// Bounds-checked reading of a module file inside the loaders' 65536-byte image: anything at or
// past the file's real size is outside, so a converter never uses bytes the file does not hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace nebrix {

class TImageBytes {
 public:
  static constexpr size_t kImageSize = 65536;

  TImageBytes(const uint8_t* image, size_t size)
      : image_(image), size_(image ? std::min(size, kImageSize) : 0) {}
  // Whether count bytes from offset lie inside the file.
  bool Has(size_t offset, size_t count = 1) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // Bytes outside the file read as 0, so a check that forgot Has still never looks past it.
  uint8_t Byte(size_t offset) const { return offset < size_ ? image_[offset] : 0; }
  uint16_t Word(size_t offset) const {
    return static_cast<uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
  }
  size_t Size() const { return size_; }

 private:
  const uint8_t* image_;
  size_t size_;
};

// A byte stream through the file (one channel's events); a read past the end marks it broken
// and yields 0.
struct TImageStream {
  const TImageBytes* bytes = nullptr;
  size_t pos = 0;
  bool broken = false;

  bool AtEnd() const { return !bytes->Has(pos, 1); }
  uint8_t Peek() const { return bytes->Byte(pos); }
  uint8_t Next() {
    if (AtEnd()) {
      broken = true;
      return 0;
    }
    return bytes->Byte(pos++);
  }
};

}  // namespace nebrix
