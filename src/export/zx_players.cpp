/*
 * Turns a Z80 player image, stored as code for address 0 plus relocation lists, into code for a
 * chosen load address. ParseZXPlayer reads the resource strictly front to back through a
 * bounds-checked cursor, ZXPlayer keeps the parsed results for the whole run, and RelocateZXPlayer
 * patches a copy for each request.
 */
#include "export/zx_players.h"

namespace nebrix {

// Generated at build time from resources/players/z80 (cmake/z80_player_resource.cmake).
extern const uint8_t kZXAYPlayer[];
extern const size_t kZXAYPlayerSize;
extern const uint8_t kZXTSPlayer[];
extern const size_t kZXTSPlayerSize;

namespace {

class ResourceReader {
 public:
  explicit ResourceReader(std::span<const uint8_t> data) : data_(data) {}
  uint16_t Word() {
    if (pos_ + 2 > data_.size()) throw EZXPlayerResource("The player resource is cut short.");
    // Words are stored low byte first, whatever the host's byte order.
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  std::span<const uint8_t> Bytes(size_t n) {
    if (pos_ + n > data_.size()) throw EZXPlayerResource("The player resource is cut short.");
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

}  // namespace

std::span<const uint8_t> ZXPlayerResource(bool turboSound) {
  return turboSound ? std::span<const uint8_t>(kZXTSPlayer, kZXTSPlayerSize)
                    : std::span<const uint8_t>(kZXAYPlayer, kZXAYPlayerSize);
}

TZXPlayer ParseZXPlayer(std::span<const uint8_t> resource) {
  ResourceReader r(resource);
  TZXPlayer p;
  const uint16_t length = r.Word();
  p.varsLength = r.Word();
  auto code = r.Bytes(length);
  p.code.assign(code.begin(), code.end());
  // A list can hold at most one entry per code byte; the bound keeps a corrupt one finite.
  for (size_t n = 0;; ++n) {
    const uint16_t w = r.Word();
    // Both bytes of the word must lie inside the code: with a length of 100, offset 98 is still
    // accepted and 99 ends the list.
    if (w + 1 >= length) break;
    if (n > length) throw EZXPlayerResource("The player resource has no end to its word list.");
    p.words.push_back(w);
  }
  for (size_t n = 0;; ++n) {
    const uint16_t b = r.Word();
    if (b >= length) break;
    if (n > length) throw EZXPlayerResource("The player resource has no end to its byte list.");
    p.lowBytes.push_back(b);
  }
  for (size_t n = 0;; ++n) {
    const uint16_t offset = r.Word();
    // The end marker is an offset alone, so this test must come before the value is read.
    if (offset >= length) break;
    if (n > length) throw EZXPlayerResource("The player resource has no end to its pair list.");
    p.highBytes.emplace_back(offset, r.Word());
  }
  return p;
}

// The first call parses both players, whichever is asked for; the returned reference stays valid
// afterwards.
const TZXPlayer& ZXPlayer(bool turboSound) {
  static const TZXPlayer one = ParseZXPlayer(ZXPlayerResource(false));
  static const TZXPlayer two = ParseZXPlayer(ZXPlayerResource(true));
  return turboSound ? two : one;
}

std::vector<uint8_t> RelocateZXPlayer(const TZXPlayer& player, uint16_t start) {
  // Patching a copy keeps the shared player based at address 0, so it can be relocated again.
  std::vector<uint8_t> code = player.code;
  for (uint16_t w : player.words) {
    const uint16_t v = static_cast<uint16_t>((code[w] | code[w + 1] << 8) + start);
    code[w] = static_cast<uint8_t>(v & 0xFF);
    code[w + 1] = static_cast<uint8_t>(v >> 8);
  }
  for (uint16_t b : player.lowBytes) code[b] = static_cast<uint8_t>(code[b] + (start & 0xFF));
  // The full value is needed for the carry from the low byte: 0x12F0 + 0xC020 = 0xD310 gives 0xD3,
  // while adding the high bytes alone gives 0xD2.
  for (const auto& [offset, value] : player.highBytes)
    code[offset] = static_cast<uint8_t>(static_cast<uint16_t>(value + start) >> 8);
  return code;
}

}  // namespace nebrix
