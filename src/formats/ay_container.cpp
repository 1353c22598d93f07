/*
 * Follows a chain of self-relative pointers from the file header to the first song's record and on
 * to its song data. A small view over the file bytes does the reading; its pointer and text
 * readers check bounds themselves, while its plain byte and word readers rely on the caller having
 * called Has first. Output is written only after the last check has passed.
 */
#include "formats/ay_container.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace nebrix {

namespace {

constexpr size_t kAuthorPointer = 12;
constexpr size_t kSongPointer = 18;
constexpr size_t kSongDataHead = 14;

class ContainerBytes {
 public:
  ContainerBytes(const uint8_t* file, size_t size) : file_(file), size_(size) {}

  // Compares count with the bytes left instead of adding it to offset, so a huge count cannot wrap
  // round.
  bool Has(int64_t offset, size_t count) const {
    return offset >= 0 && static_cast<uint64_t>(offset) <= size_ &&
           count <= size_ - static_cast<size_t>(offset);
  }
  uint8_t At(size_t offset) const { return file_[offset]; }
  uint16_t Word(size_t offset) const {  // big-endian, after Has
    return static_cast<uint16_t>(file_[offset] << 8 | file_[offset + 1]);
  }
  // Where the pointer at offset points: its signed value counted from its own position.
  std::optional<int64_t> Pointer(size_t offset) const {
    if (!Has(static_cast<int64_t>(offset), 2)) return std::nullopt;
    // The word 0xFFFE at offset 18 is -2 and gives 16; a result may be negative, which Has
    // rejects.
    return static_cast<int64_t>(offset) + static_cast<int16_t>(Word(offset));
  }
  // The zero-ended text the pointer at offset points to; empty when it points outside the file.
  std::string Text(size_t offset) const {
    const std::optional<int64_t> at = Pointer(offset);
    if (!at || !Has(*at, 1)) return {};
    std::string s;
    for (size_t i = static_cast<size_t>(*at); i < size_ && file_[i] != 0; ++i)
      s.push_back(static_cast<char>(file_[i]));
    // Compared unsigned, since bytes from 0x80 up could be negative as char and be trimmed as
    // blanks.
    size_t b = 0, e = s.size();
    while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
    return s.substr(b, std::min<size_t>(e - b, kMaxTitleLength));
  }
  const uint8_t* Data(size_t offset) const { return file_ + offset; }
  size_t Size() const { return size_; }

 private:
  const uint8_t* file_;
  size_t size_;
};

}  // namespace

bool ReadAYContainer(const uint8_t* file, size_t fileSize, uint8_t* image, TFXMSource& source) {
  const ContainerBytes bytes(file, fileSize);
  if (!bytes.Has(0, 8) || std::memcmp(file, "ZXAY", 4) != 0 ||
      std::memcmp(file + 4, "AMAD", 4) != 0)
    return false;
  const std::optional<int64_t> song = bytes.Pointer(kSongPointer);
  if (!song || !bytes.Has(*song, 4)) return false;
  const size_t record = static_cast<size_t>(*song);
  const std::optional<int64_t> data = bytes.Pointer(record + 2);
  if (!data || !bytes.Has(*data, kSongDataHead)) return false;
  const size_t head = static_cast<size_t>(*data);

  TFXMSource s;
  s.Author = bytes.Text(kAuthorPointer);
  s.Title = bytes.Text(record);
  s.LoadAddress = bytes.Word(head);
  s.NoiseMask = bytes.At(head + 2);
  // Bytes 3, 1, 0 give 3 * 256 = 768 ticks; the largest product, 255 * 65535, still fits int32_t.
  s.Length = int32_t{bytes.At(head + 3)} * bytes.Word(head + 4);
  const size_t start = head + kSongDataHead;
  // The check of the head keeps start within fileSize, so the subtraction cannot wrap; a file
  // ending right after the head gives 0.
  const size_t count = std::min(fileSize - start, kFXMImageSize - s.LoadAddress);
  std::memcpy(image + s.LoadAddress, bytes.Data(start), count);
  s.DataSize = static_cast<uint32_t>(count);
  source = std::move(s);
  return true;
}

}  // namespace nebrix
