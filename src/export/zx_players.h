// The Z80 players carried for the ZX Spectrum export, and their relocation to a load address.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nebrix {

// Offsets of the entry points and of the player's public bytes from its load address.
inline constexpr int kZXInit = 0;              // INIT: the module follows the variables
inline constexpr int kZXInitWithModule = 3;    // INIT with HL = module (two chips: DE = second)
inline constexpr int kZXPlay = 5;              // PLAY, once per interrupt
inline constexpr int kZXMute = 8;              // MUTE
inline constexpr int kZXSetupByte = 10;        // bit 0: do not loop; bit 7: set at each loop
inline constexpr int kZXPositionPointer = 11;  // word: the position being played (first chip)
inline constexpr uint8_t kZXSetupNoLoop = 0x01;
inline constexpr uint8_t kZXSetupLooped = 0x80;

// The resource of a player: code assembled for address 0 and what moves with the load address.
struct TZXPlayer {
  std::vector<uint8_t> code;       // L bytes
  uint16_t varsLength = 0;         // V: the work area that follows the code
  std::vector<uint16_t> words;     // offsets of 16-bit address words
  std::vector<uint16_t> lowBytes;  // offsets of bytes that get the low byte of the address
  std::vector<std::pair<uint16_t, uint16_t>>
      highBytes;  // (offset, value): high byte of value + address

  uint16_t CodeLength() const { return static_cast<uint16_t>(code.size()); }
};

// A resource that does not have the player layout.
class EZXPlayerResource : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The raw resource "ZXAYPLAYER" (one chip) or "ZXTSPLAYER" (two chips): words L and V, the code,
// then the three relocation lists.
std::span<const uint8_t> ZXPlayerResource(bool turboSound);

// Reads a resource: the word list ends with a value >= L - 1, the low-byte list with a value
// >= L, the pair list with an offset >= L. Throws EZXPlayerResource when it is cut short or an
// entry points outside the code.
TZXPlayer ParseZXPlayer(std::span<const uint8_t> resource);

// The built-in player, parsed.
const TZXPlayer& ZXPlayer(bool turboSound);

// The player's code for the load address `start`.
std::vector<uint8_t> RelocateZXPlayer(const TZXPlayer& player, uint16_t start);

}  // namespace nebrix
