/*
 * Packs one or two compiled modules, with or without a player, into files for the ZX Spectrum and
 * its emulators. CompileZXModules makes the input, ExportZX writes the file, and BuildZXFile in
 * between places the player and picks the builder for the format. In memory the order is player
 * code, player variables, then the modules back to back, and the builders take their addresses and
 * block order from that. ShowZXStat repeats the same layout arithmetic without building anything,
 * so the two must change together.
 */
#include "export/zx_export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "formats/pt3_writer.h"
#include "player/play_time.h"

namespace nebrix {

namespace {

constexpr int kSectorSize = 256;
constexpr int kMaxSectors = 255;
// Two "PT3!" tags with a length word each, then "02TS": 4 + 2 + 4 + 2 + 4 bytes, as BuildHobeta
// writes them.
constexpr int kTurboSoundTrailerSize = 16;
constexpr uint16_t kTapeParameter2 = 32768;
constexpr const char* kAYMiscText = "Nebrix Tracker 2.6.1";

void PutWordLE(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void PutWordBE(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}
void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}
void PadTo(std::vector<uint8_t>& out, size_t size) {
  if (out.size() < size) out.resize(size, 0);
}
// Whole 256-byte sectors holding n bytes.
int Sectors(size_t n) {
  return static_cast<int>((n + kSectorSize - 1) / kSectorSize);
}

// The file name without folder and extension, cut to n characters and padded with spaces.
std::string ZXName(const std::string& fileName, size_t n) {
  std::string name = std::filesystem::path(fileName).stem().string();
  name.resize(std::min(name.size(), n));
  name.resize(n, ' ');
  return name;
}

std::vector<uint8_t> Modules(const TZXExportInput& in) {
  std::vector<uint8_t> m = in.module1;
  PutBytes(m, in.module2);
  return m;
}

// The player for the pair or the single module, relocated to the start address, with the loop
// switched off when asked.
struct TPlacedPlayer {
  std::vector<uint8_t> code;
  uint16_t varsLength = 0;
};

TPlacedPlayer PlacePlayer(const TZXExportInput& in, const TZXExportOptions& opt) {
  const TZXPlayer& player = ZXPlayer(in.TwoChips());
  const size_t total =
      in.module1.size() + in.module2.size() + player.CodeLength() + player.varsLength;
  if (total > 65536) throw EZXExport(kZXCannotExportCaption, kZXTooBigMessage);
  TPlacedPlayer p;
  p.code = RelocateZXPlayer(player, opt.start);
  p.varsLength = player.varsLength;
  // The flag goes into the relocated copy, so the next export starts from an unchanged player.
  if (opt.disableLoop) p.code[kZXSetupByte] |= kZXSetupNoLoop;
  return p;
}

// A null player selects the bare form: modules only, with the trailer after a pair.
std::vector<uint8_t> BuildHobeta(const TZXExportInput& in, const TZXExportOptions& opt,
                                 const TPlacedPlayer* player) {
  std::vector<uint8_t> body;
  if (player) {
    PutBytes(body, player->code);
    // The variables take room in the file as zeros, because Hobeta holds one continuous block and
    // the modules must load right after them.
    body.resize(body.size() + player->varsLength, 0);
    PutBytes(body, Modules(in));
  } else {
    PutBytes(body, Modules(in));
    if (in.TwoChips()) {
      PutText(body, "PT3!");
      PutWordLE(body, static_cast<uint32_t>(in.module1.size()));
      PutText(body, "PT3!");
      PutWordLE(body, static_cast<uint32_t>(in.module2.size()));
      PutText(body, "02TS");
    }
  }
  // The limit allows 255 * 256 = 65280 bytes, so the body length also fits the header's word.
  const int sectors = Sectors(body.size());
  if (sectors == 0 || sectors > kMaxSectors)
    throw EZXExport(kZXCannotExportCaption, kZXHobetaSectorsMessage);

  std::vector<uint8_t> out;
  PutText(out, ZXName(in.fileName, 8));
  out.push_back(player ? 'C' : 'm');
  PutWordLE(out, opt.start);
  PutWordLE(out, static_cast<uint32_t>(body.size()));
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(sectors));
  uint32_t sum = 0;
  for (int i = 0; i < 15; ++i) sum += out[i];
  // The checksum adds 257 * byte + index over the 15 header bytes; the indexes 0 to 14 sum to 105,
  // and PutWordLE keeps the low 16 bits.
  PutWordLE(out, 257 * sum + 105);
  PutBytes(out, body);
  PadTo(out, 17 + static_cast<size_t>(sectors) * kSectorSize);
  return out;
}

// AY pointers are big-endian and count from their own position in the file. The fixed part fills
// offsets 0 to 57, so adding or removing a field changes the constant distances below. With a
// 4-letter title and a 3-letter author the author starts at 63, and the pointer at offset 12 holds
// 51.
std::vector<uint8_t> BuildAY(const TZXExportInput& in, const TZXExportOptions& opt,
                             const TPlacedPlayer& player) {
  const uint32_t start = opt.start;
  const uint32_t codeLength = static_cast<uint32_t>(player.code.size());
  // The variables have an address range but no bytes in the file, unlike in Hobeta.
  const uint32_t modulesAddress = start + codeLength + player.varsLength;
  const uint32_t secondAddress =
      in.TwoChips() ? modulesAddress + static_cast<uint32_t>(in.module1.size()) : 0;

  // Texts from offset 58: title, author, misc, each ended by a zero byte.
  constexpr size_t kTitleAt = 58;
  const size_t authorAt = kTitleAt + in.title.size() + 1;
  const size_t miscAt = authorAt + in.author.size() + 1;
  const size_t codeAt = miscAt + std::strlen(kAYMiscText) + 1;
  const size_t modulesAt = codeAt + codeLength;

  std::vector<uint8_t> out;
  PutText(out, "ZXAYEMUL");
  out.push_back(0);   // file version
  out.push_back(0);   // player version
  PutWordBE(out, 0);  // special player
  PutWordBE(out, static_cast<uint32_t>(authorAt - 12));
  PutWordBE(out, static_cast<uint32_t>(miscAt - 14));
  out.push_back(0);    // number of songs - 1
  out.push_back(0);    // first song
  PutWordBE(out, 2);   // song structure at 20
  PutWordBE(out, 38);  // song name at 58
  PutWordBE(out, 2);   // song data at 24
  for (uint8_t c : {0, 1, 2, 3}) out.push_back(c);
  // The field is one word, so a longer song is capped instead of wrapping to a short time.
  PutWordBE(out, static_cast<uint32_t>(std::min<long>(in.songLength, 65535)));
  PutWordBE(out, 0);  // fade length
  // The high and low register values set at the start of the song carry the second module's
  // address to the player.
  out.push_back(static_cast<uint8_t>(secondAddress >> 8));
  out.push_back(static_cast<uint8_t>(secondAddress & 0xFF));
  PutWordBE(out, 4);          // points at 38
  PutWordBE(out, 8);          // addresses at 44
  PutWordBE(out, start);      // stack
  PutWordBE(out, start);      // INIT
  PutWordBE(out, start + 5);  // INTERRUPT
  PutWordBE(out, start);
  PutWordBE(out, codeLength);
  // out.size() is the pointer's own offset here, 48, since it is read before the word is added.
  PutWordBE(out, static_cast<uint32_t>(codeAt - out.size()));
  PutWordBE(out, modulesAddress);
  PutWordBE(out, static_cast<uint32_t>(in.module1.size() + in.module2.size()));
  PutWordBE(out, static_cast<uint32_t>(modulesAt - out.size()));
  PutWordBE(out, 0);
  PutText(out, in.title);
  out.push_back(0);
  PutText(out, in.author);
  out.push_back(0);
  PutText(out, kAYMiscText);
  out.push_back(0);
  PutBytes(out, player.code);
  PutBytes(out, Modules(in));
  return out;
}

// Two catalogue entries of 14 bytes come first, then the data of both files in the same order,
// then a 32-bit sum of all bytes before it.
std::vector<uint8_t> BuildSCL(const TZXExportInput& in, const TZXExportOptions& opt,
                              const TPlacedPlayer& player) {
  const std::vector<uint8_t> modules = Modules(in);
  std::vector<uint8_t> out;
  PutText(out, "SINCLAIR");
  out.push_back(2);
  PutText(out, in.TwoChips() ? "tsplayer" : "nxplayer");
  out.push_back('C');
  PutWordLE(out, opt.start);
  PutWordLE(out, static_cast<uint32_t>(player.code.size()));
  out.push_back(static_cast<uint8_t>(Sectors(player.code.size())));
  PutText(out, ZXName(in.fileName, 8));
  out.push_back('C');
  PutWordLE(out, opt.start + static_cast<uint32_t>(player.code.size()) + player.varsLength);
  PutWordLE(out, static_cast<uint32_t>(modules.size()));
  out.push_back(static_cast<uint8_t>(Sectors(modules.size())));
  PutBytes(out, player.code);
  // Padding is computed from the block size, not from out.size(), because the 37 bytes before the
  // data are not sector aligned. For 3000 bytes it adds 256 - 184 = 72; the outer % makes it 0 for
  // an exact multiple.
  PadTo(out, out.size() + (kSectorSize - player.code.size() % kSectorSize) % kSectorSize);
  PutBytes(out, modules);
  PadTo(out, out.size() + (kSectorSize - modules.size() % kSectorSize) % kSectorSize);
  uint32_t sum = 0;
  for (uint8_t b : out) sum += b;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  return out;
}

// A tape block: its length, the flag, the data and the XOR of flag and data.
void PutTapeBlock(std::vector<uint8_t>& out, uint8_t flag, const std::vector<uint8_t>& data) {
  PutWordLE(out, static_cast<uint32_t>(data.size() + 2));
  out.push_back(flag);
  uint8_t check = flag;
  for (uint8_t b : data) check ^= b;
  PutBytes(out, data);
  out.push_back(check);
}

// The name must already be 10 characters long, as the header is fixed at 17 bytes: 1 + 10 + 3
// words.
void PutTapeHeader(std::vector<uint8_t>& out, const std::string& name, size_t length,
                   uint32_t address) {
  std::vector<uint8_t> header;
  header.push_back(3);  // code
  PutText(header, name);
  PutWordLE(header, static_cast<uint32_t>(length));
  PutWordLE(header, address);
  PutWordLE(header, kTapeParameter2);
  PutTapeBlock(out, 0x00, header);
}

// Each file is a header block with flag 0x00 and a data block with flag 0xFF. The variables are
// left out of the tape; the module address skips them.
std::vector<uint8_t> BuildTAP(const TZXExportInput& in, const TZXExportOptions& opt,
                              const TPlacedPlayer& player) {
  const std::vector<uint8_t> modules = Modules(in);
  std::vector<uint8_t> out;
  PutTapeHeader(out, in.TwoChips() ? "tsplayer  " : "nxplayer  ", player.code.size(), opt.start);
  PutTapeBlock(out, 0xFF, player.code);
  PutTapeHeader(out, ZXName(in.fileName, 10), modules.size(),
                opt.start + static_cast<uint32_t>(player.code.size()) + player.varsLength);
  PutTapeBlock(out, 0xFF, modules);
  return out;
}

}  // namespace

const char* ZXFormatExtension(TZXFormat f) {
  switch (f) {
    case TZXFormat::kHobeta:
      return "$c";
    case TZXFormat::kHobetaBare:
      return "$m";
    case TZXFormat::kAY:
      return "ay";
    case TZXFormat::kSCL:
      return "scl";
    case TZXFormat::kTAP:
      return "tap";
  }
  return "";
}

// A negative m2 means one module, while 0 still counts as a second one. Without a player, modules
// of 3000 and 2000 bytes need 5016 with the trailer, so maxAddress is 60520; a start of 61000
// would end at 66016 and is moved down to that.
TZXStat ShowZXStat(int start, bool withPlayer, const TZXPlayer& player, int m1, int m2) {
  const bool second = m2 >= 0;
  const int m2Size = second ? m2 : 0;
  const int code = player.CodeLength();
  const int vars = player.varsLength;
  const int needed =
      withPlayer ? m1 + m2Size + code + vars : m1 + m2Size + (second ? kTurboSoundTrailerSize : 0);
  TZXStat s;
  s.maxAddress = std::max(0, 65536 - needed);
  s.start = start + needed > 65536 ? s.maxAddress : start;
  s.init = s.start + kZXInit;
  s.play = s.start + kZXPlay;
  s.mute = s.start + kZXMute;
  s.setup = s.start + kZXSetupByte;
  s.positionPointer = second ? -1 : s.start + kZXPositionPointer;
  s.varsAddress = s.start + code;
  s.varsLength = vars;
  s.codeLength = code;
  s.moduleAddress = withPlayer ? s.start + code + vars : s.start;
  s.moduleLength = m1;
  if (second) {
    s.secondAddress = s.moduleAddress + m1;
    s.secondLength = m2;
  }
  return s;
}

// Compile failures leave as EZXExport with an empty caption and the compiler's message. A pair
// lasts as long as its longer module, and title and author come from the first.
TZXExportInput CompileZXModules(const TModule& first, const TModule* second,
                                const std::string& fileName) {
  TZXExportInput in;
  TPT3CompileResult r1 = CompilePT3(first);
  if (!r1.Ok()) throw EZXExport("", r1.message);
  in.module1 = std::move(r1.image);
  in.songLength = ModuleLength(first);
  if (second) {
    TPT3CompileResult r2 = CompilePT3(*second);
    if (!r2.Ok()) throw EZXExport("", r2.message);
    in.module2 = std::move(r2.image);
    in.songLength = std::max(in.songLength, ModuleLength(*second));
  }
  in.title = first.Title;
  in.author = first.Author;
  in.fileName = fileName;
  return in;
}

std::vector<uint8_t> BuildZXFile(const TZXExportInput& input, const TZXExportOptions& options) {
  // Handled before PlacePlayer, so the bare form is not held to the size limit that includes the
  // player.
  if (options.format == TZXFormat::kHobetaBare) return BuildHobeta(input, options, nullptr);
  const TPlacedPlayer player = PlacePlayer(input, options);
  switch (options.format) {
    case TZXFormat::kHobeta:
      return BuildHobeta(input, options, &player);
    case TZXFormat::kAY:
      return BuildAY(input, options, player);
    case TZXFormat::kSCL:
      return BuildSCL(input, options, player);
    case TZXFormat::kTAP:
      return BuildTAP(input, options, player);
    case TZXFormat::kHobetaBare:
      break;
  }
  return {};
}

void ExportZX(const TZXExportInput& input, const TZXExportOptions& options) {
  // The size check of the formats with the player stops the export before the file exists.
  if (ZXFormatHasPlayer(options.format)) PlacePlayer(input, options);
  // An existing file of this name is emptied here, which is why the check above comes first.
  std::ofstream file(input.fileName, std::ios::binary | std::ios::trunc);
  if (!file)
    throw std::runtime_error("Cannot create file \"" + input.fileName +
                             "\": " + std::strerror(errno));
  const std::vector<uint8_t> bytes = BuildZXFile(input, options);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows up in the test after it.
  file.close();
  if (!file)
    throw std::runtime_error("Cannot write file \"" + input.fileName +
                             "\": " + std::strerror(errno));
}

}  // namespace nebrix
