// The ZX Spectrum export: address clamp, Hobeta, AY, SCL and TAP layouts, the player's setup
// byte, and outside checks (libgme plays the AY file, tzxlist accepts the tape).
#include "export/zx_export.h"

#include <gme/gme.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "export/zx_player_rig.h"
#include "model/note_tables.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::ToneTick;

// Checks the exporter's images at fixed offsets, mostly with modules filled with a byte pattern,
// since the layouts do not depend on musical content. Input and Options prepare the arguments for
// BuildZXFile, and the word readers follow the format: Hobeta, SCL and TAP store the low byte
// first, AY the high byte first. Player code is compared with a copy relocated to the same start
// address. Two later tests compile real modules and play the AY image, one on an emulated Z80
// against the engine's trace, the other through libgme to measure the pitch.
uint16_t LE(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// AY pointers are relative to the pointer word's own position, so callers add the offset they read
// from: 12 + BE(f, 12) is where the author text starts.
uint16_t BE(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
// Built from a range, not a C string, so zero bytes survive and terminators can be compared as
// well.
std::string Text(const std::vector<uint8_t>& b, size_t at, size_t n) {
  return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}
// Neighbouring bytes differ by 7 modulo 256. As 7 is odd, the pattern repeats only after 256
// bytes, and a block misplaced by 1 to 255 bytes does not compare equal.
std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7);
  return v;
}

// With m2 at 0 the second module is empty, which the export takes as a single chip. The first
// values 1 and 100 make the two modules differ at equal offsets, so swapped modules are noticed.
TZXExportInput Input(size_t m1, size_t m2 = 0, std::string file = "/tmp/song.$c") {
  TZXExportInput in;
  in.module1 = Bytes(m1, 1);
  in.module2 = Bytes(m2, 100);
  in.fileName = std::move(file);
  in.title = "Title";
  in.author = "Author";
  in.songLength = 1234;
  return in;
}

TZXExportOptions Options(TZXFormat f, uint16_t start = 0xC000, bool noLoop = false) {
  TZXExportOptions o;
  o.format = f;
  o.start = start;
  o.disableLoop = noLoop;
  return o;
}

// Other exception types are not caught here and fail the calling test. The caption is part of the
// check because compile messages arrive as the same type with an empty one.
void ExpectExportError(const TZXExportInput& in, const TZXExportOptions& o, const char* message) {
  try {
    BuildZXFile(in, o);
    ADD_FAILURE() << "no error";
  } catch (const EZXExport& e) {
    EXPECT_STREQ(e.what(), message);
    EXPECT_EQ(e.Caption(), "Cannot export");
  }
}

TEST(ZXStat, LowersTheAddressUntilEverythingFits) {
  // An invented player with round sizes keeps the expected sums independent of the real player's
  // length: code and variables take 1500 bytes together.
  TZXPlayer player;
  player.code.resize(1000);
  player.varsLength = 500;
  struct Case {
    int start;
    bool withPlayer;
    // A length of -1 means that there is no second module.
    int m1, m2;
    int expected;
  } cases[] = {
      {0xF000, true, 6500, -1, 65536 - 8000},     // 1000 + 500 + 6500
      {0xF000, false, 4000, 3984, 65536 - 8000},  // two modules and the 16-byte trailer
      {0xF000, false, 8000, -1, 65536 - 8000},
      {65536 - 8000, true, 6500, -1, 65536 - 8000},  // fits exactly
      {0xC000, true, 3000, 2000, 0xC000},
      {0x8000, true, 70000, -1, 0},  // nothing fits: the address stops at 0
  };
  // 0xF000 is 61440, so 8000 bytes would end at 69440; the start drops by 3904 to 57536. From
  // 0xC000, 1500 + 3000 + 2000 bytes end at 55652, so that address stays.
  for (const Case& c : cases) {
    const TZXStat s = ShowZXStat(c.start, c.withPlayer, player, c.m1, c.m2);
    EXPECT_EQ(s.start, c.expected) << c.start << " " << c.m1;
  }
  const TZXStat one = ShowZXStat(0x8000, true, player, 300, -1);
  // Init, play, mute, the setup byte and the position pointer sit at fixed distances of 0, 5, 8,
  // 10 and 11 from the start.
  EXPECT_EQ(one.init, 0x8000);
  EXPECT_EQ(one.play, 0x8005);
  EXPECT_EQ(one.mute, 0x8008);
  EXPECT_EQ(one.setup, 0x800A);
  EXPECT_EQ(one.positionPointer, 0x800B);
  EXPECT_EQ(one.varsAddress, 0x8000 + 1000);
  EXPECT_EQ(one.moduleAddress, 0x8000 + 1500);
  EXPECT_EQ(one.secondAddress, -1);
  const TZXStat two = ShowZXStat(0x8000, true, player, 300, 200);
  // A pair has no position pointer to report, hence -1. The second module directly follows the
  // first: 1000 + 500 + 300 = 1800.
  EXPECT_EQ(two.positionPointer, -1);
  EXPECT_EQ(two.secondAddress, 0x8000 + 1800);
  EXPECT_EQ(two.secondLength, 200);
}

TEST(ZXHobeta, BareHeaderOfA1000ByteBody) {
  const TZXExportInput in = Input(1000, 0, "/tmp/dir/song.$m");
  const auto f = BuildZXFile(in, Options(TZXFormat::kHobetaBare));
  // A 17-byte header, then the body padded to whole 256-byte sectors. 1000 bytes need 4 sectors,
  // so byte 14 holds 4 while the length word keeps the unpadded 1000.
  ASSERT_EQ(f.size(), 17u + 1024);
  EXPECT_EQ(Text(f, 0, 9), "song    m");
  EXPECT_EQ(LE(f, 9), 0xC000);
  EXPECT_EQ(LE(f, 11), 1000);
  EXPECT_EQ(f[13], 0);
  EXPECT_EQ(f[14], 4);
  // 257 x (115+111+110+103 + 4 x 32 + 109 + 0xC0 + 0xE8 + 0x03 + 4) + 105, mod 65536.
  EXPECT_EQ(LE(f, 15), 0x57BC);
  EXPECT_TRUE(std::equal(in.module1.begin(), in.module1.end(), f.begin() + 17));
  EXPECT_TRUE(std::all_of(f.begin() + 17 + 1000, f.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ZXHobeta, BareWithASecondModuleEndsInTheTurboSoundTrailer) {
  const TZXExportInput in = Input(300, 0x123, "x/LongFileName.$m");
  const auto f = BuildZXFile(in, Options(TZXFormat::kHobetaBare));
  EXPECT_EQ(Text(f, 0, 8), "LongFile");
  // The 16-byte trailer counts as part of the body: 300 + 291 + 16 = 607 bytes, which round up to
  // 3 sectors.
  EXPECT_EQ(LE(f, 11), 300 + 0x123 + 16);
  EXPECT_EQ(f[14], 3);
  // The trailer starts right after the second module, before the sector padding. It holds a tag
  // and a length for each module, then a closing tag: 4 + 2 + 4 + 2 + 4 bytes.
  const size_t t = 17 + 300 + 0x123;
  EXPECT_TRUE(std::equal(in.module2.begin(), in.module2.end(), f.begin() + 17 + 300));
  EXPECT_EQ(Text(f, t, 4), "PT3!");
  EXPECT_EQ(LE(f, t + 4), 300);
  EXPECT_EQ(Text(f, t + 6, 4), "PT3!");
  EXPECT_EQ(LE(f, t + 10), 0x123);
  EXPECT_EQ(Text(f, t + 12, 4), "02TS");
  EXPECT_EQ(f.size(), 17u + 3 * 256);
}

TEST(ZXHobeta, WithPlayerHoldsCodeVariablesAndModules) {
  const TZXExportInput in = Input(700, 0, "a.$c");
  const TZXPlayer& p = ZXPlayer(false);
  const auto f = BuildZXFile(in, Options(TZXFormat::kHobeta, 0x9000));
  // The variables count towards the body because the file stores them, as zeros, between code and
  // module. That lets one contiguous load put the module at the address the player expects.
  const size_t body = p.CodeLength() + p.varsLength + 700;
  EXPECT_EQ(f[8], 'C');
  EXPECT_EQ(LE(f, 9), 0x9000);
  EXPECT_EQ(LE(f, 11), body);
  EXPECT_EQ(f[14], (body + 255) / 256);
  EXPECT_EQ(f.size(), 17 + f[14] * 256u);
  // The reference must be relocated to the same 0x9000; the code bytes depend on the start
  // address.
  const auto code = RelocateZXPlayer(p, 0x9000);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), f.begin() + 17));
  EXPECT_TRUE(std::all_of(f.begin() + 17 + p.CodeLength(),
                          f.begin() + 17 + p.CodeLength() + p.varsLength,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(in.module1.begin(), in.module1.end(),
                         f.begin() + 17 + p.CodeLength() + p.varsLength));
}

TEST(ZXHobeta, SectorCountOutsideOneTo255IsRefused) {
  // The sector count is a single byte. An empty body gives 0 sectors and 65281 bytes give 256,
  // both refused; 65280 is exactly 255 × 256 and is the largest body accepted.
  ExpectExportError(Input(0), Options(TZXFormat::kHobetaBare), kZXHobetaSectorsMessage);
  ExpectExportError(Input(65281), Options(TZXFormat::kHobetaBare), kZXHobetaSectorsMessage);
  EXPECT_EQ(BuildZXFile(Input(65280), Options(TZXFormat::kHobetaBare))[14], 255);
}

TEST(ZXExport, PlayerAndModulesAbove65536BytesAreRefused) {
  const TZXPlayer& p = ZXPlayer(false);
  // What is left for modules when the player starts at address 0. The sizes room - 100 and 101 add
  // up to room + 1, one byte too many.
  const size_t room = 65536 - p.CodeLength() - p.varsLength;
  // The bare format is absent from this list because it carries no player.
  for (TZXFormat f : {TZXFormat::kHobeta, TZXFormat::kAY, TZXFormat::kSCL, TZXFormat::kTAP})
    ExpectExportError(Input(room - 100, 101), Options(f, 0), kZXTooBigMessage);
  // Filling the 65536 bytes exactly is still allowed.
  EXPECT_NO_THROW(BuildZXFile(Input(room, 0), Options(TZXFormat::kAY, 0)));
  // The check counts the two-chip player for a pair.
  const TZXPlayer& ts = ZXPlayer(true);
  const size_t roomTs = 65536 - ts.CodeLength() - ts.varsLength;
  ExpectExportError(Input(roomTs - 10, 11), Options(TZXFormat::kTAP, 0), kZXTooBigMessage);
}

TEST(ZXAY, OneLetterTitleAndEmptyAuthor) {
  TZXExportInput in = Input(500);
  in.title = "X";
  in.author = "";
  const auto f = BuildZXFile(in, Options(TZXFormat::kAY));
  // The texts are packed from offset 58. X and its zero take 58 and 59, the empty author is a lone
  // zero at 60, and the next text therefore starts at 61.
  EXPECT_EQ(12 + BE(f, 12), 60);
  EXPECT_EQ(14 + BE(f, 14), 61);
  EXPECT_EQ(f[58], 'X');
  EXPECT_EQ(f[59], 0);
  EXPECT_EQ(f[60], 0);
  EXPECT_EQ(Text(f, 61, 21), std::string("Nebrix Tracker 2.6.1") + '\0');
}

TEST(ZXAY, HeaderSongAndBlocks) {
  TZXExportInput in = Input(500, 400);
  in.songLength = 70000;
  const TZXPlayer& p = ZXPlayer(true);
  const uint16_t start = 0x7000;
  const auto f = BuildZXFile(in, Options(TZXFormat::kAY, start));
  EXPECT_EQ(Text(f, 0, 8), "ZXAYEMUL");
  EXPECT_EQ(f[8], 0);
  EXPECT_EQ(f[9], 0);
  EXPECT_EQ(BE(f, 10), 0);
  EXPECT_EQ(f[16], 0);
  EXPECT_EQ(f[17], 0);
  // Word 18 leads to the song entry at 20, whose two pointers give the title at 58 and the song
  // data at 24.
  EXPECT_EQ(18 + BE(f, 18), 20);
  EXPECT_EQ(20 + BE(f, 20), 58);
  EXPECT_EQ(22 + BE(f, 22), 24);
  EXPECT_EQ(Text(f, 58, 6), std::string("Title") + '\0');
  EXPECT_EQ(Text(f, 12 + BE(f, 12), 7), std::string("Author") + '\0');
  EXPECT_EQ((std::vector<uint8_t>(f.begin() + 24, f.begin() + 28)),
            (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(BE(f, 28), 65535);  // 70000 interrupts do not fit
  EXPECT_EQ(BE(f, 30), 0);
  // In memory the modules come after the code and its variables. The variables get no block of
  // their own in this format, so the gap exists only in the addresses.
  const uint16_t modules = static_cast<uint16_t>(start + p.CodeLength() + p.varsLength);
  EXPECT_EQ(BE(f, 32), modules + 500);  // registers: the second module
  EXPECT_EQ(34 + BE(f, 34), 38);
  EXPECT_EQ(36 + BE(f, 36), 44);
  // Stack, init and play addresses. The stack may equal the load address because a Z80 push
  // decrements the pointer first, so it grows below the code.
  EXPECT_EQ(BE(f, 38), start);
  EXPECT_EQ(BE(f, 40), start);
  EXPECT_EQ(BE(f, 42), start + 5);
  // A block entry is address, length and relative data pointer, six bytes in all. Entries stand at
  // 44 and 50, and the zero address at 56 ends the list.
  EXPECT_EQ(BE(f, 44), start);
  EXPECT_EQ(BE(f, 46), p.CodeLength());
  const size_t codeAt = 48 + BE(f, 48);
  EXPECT_EQ(BE(f, 50), modules);
  EXPECT_EQ(BE(f, 52), 900);
  const size_t modulesAt = 54 + BE(f, 54);
  EXPECT_EQ(BE(f, 56), 0);
  const auto code = RelocateZXPlayer(p, start);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), f.begin() + static_cast<long>(codeAt)));
  EXPECT_TRUE(
      std::equal(in.module1.begin(), in.module1.end(), f.begin() + static_cast<long>(modulesAt)));
  EXPECT_EQ(f.size(), modulesAt + 900);
  // One chip: no registers given.
  const auto single = BuildZXFile(Input(500), Options(TZXFormat::kAY, start));
  EXPECT_EQ(BE(single, 32), 0);
}

TEST(ZXSCL, DirectorySectorsAndChecksum) {
  const TZXExportInput in = Input(300, 200, "/tmp/MySong.scl");
  const TZXPlayer& p = ZXPlayer(true);
  const auto f = BuildZXFile(in, Options(TZXFormat::kSCL, 0x6000));
  EXPECT_EQ(Text(f, 0, 8), "SINCLAIR");
  EXPECT_EQ(f[8], 2);
  // Names are padded to eight characters before the type letter. A pair gets the player name
  // tsplayer, a single module nxplayer, which the last check covers.
  EXPECT_EQ(Text(f, 9, 9), "tsplayerC");
  EXPECT_EQ(LE(f, 18), 0x6000);
  EXPECT_EQ(LE(f, 20), p.CodeLength());
  const size_t codeSectors = (p.CodeLength() + 255) / 256;
  EXPECT_EQ(f[22], codeSectors);
  EXPECT_EQ(Text(f, 23, 9), "MySong  C");
  // The module entry's address leaves room for the variables, although the image stores no bytes
  // for them.
  EXPECT_EQ(LE(f, 32), 0x6000 + p.CodeLength() + p.varsLength);
  EXPECT_EQ(LE(f, 34), 500);
  EXPECT_EQ(f[36], 2);
  // Signature and file count take 9 bytes and the two directory entries 14 each, so data starts at
  // 9 + 28 = 37. The code fills whole sectors before the modules begin.
  const size_t modulesAt = 37 + codeSectors * 256;
  EXPECT_EQ(f.size(), modulesAt + 512 + 4);
  EXPECT_TRUE(std::all_of(f.begin() + 37 + p.CodeLength(), f.begin() + static_cast<long>(modulesAt),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(in.module2.begin(), in.module2.end(),
                         f.begin() + static_cast<long>(modulesAt + 300)));
  // The checksum is the plain sum of all bytes before it, stored low byte first. Starting from 0u
  // keeps the sum in unsigned arithmetic, and the cast on the top byte below avoids shifting into
  // a sign bit.
  const uint32_t sum = std::accumulate(f.begin(), f.end() - 4, 0u);
  EXPECT_EQ(f[f.size() - 4] | f[f.size() - 3] << 8 | f[f.size() - 2] << 16 |
                static_cast<uint32_t>(f[f.size() - 1]) << 24,
            sum);
  EXPECT_EQ(Text(BuildZXFile(Input(10), Options(TZXFormat::kSCL)), 9, 8), "nxplayer");
}

// Splits a tape image into blocks (flag, data) and checks each block's length and XOR byte.
std::vector<std::pair<uint8_t, std::vector<uint8_t>>> TapeBlocks(const std::vector<uint8_t>& f) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> blocks;
  size_t at = 0;
  while (at + 2 <= f.size()) {
    const size_t n = LE(f, at);
    EXPECT_GE(n, 2u);
    EXPECT_LE(at + 2 + n, f.size());
    // The expectations above record a failure but do not stop the function, so this break keeps a
    // bad length from causing reads past the end.
    if (n < 2 || at + 2 + n > f.size()) break;
    uint8_t x = 0;
    // The last byte is the XOR of the flag and data, so folding it in as well must give zero.
    for (size_t i = 0; i < n; ++i) x ^= f[at + 2 + i];
    EXPECT_EQ(x, 0) << "block at " << at;
    // n includes the flag and the XOR byte, so the data are the n - 2 bytes between them.
    blocks.emplace_back(f[at + 2], std::vector<uint8_t>(f.begin() + static_cast<long>(at + 3),
                                                        f.begin() + static_cast<long>(at + 1 + n)));
    at += 2 + n;
  }
  // Stray bytes too few to form another length word are caught here.
  EXPECT_EQ(at, f.size());
  return blocks;
}

TEST(ZXTAP, HeadersAndDataBlocks) {
  const TZXExportInput in = Input(300, 0, "/tmp/AVeryLongName.tap");
  const TZXPlayer& p = ZXPlayer(false);
  const auto f = BuildZXFile(in, Options(TZXFormat::kTAP, 0x8000));
  const auto blocks = TapeBlocks(f);
  // Two files on the tape, player and modules, each as a header block with flag 0 followed by a
  // data block with flag 0xFF.
  ASSERT_EQ(blocks.size(), 4u);
  const auto& h1 = blocks[0];
  EXPECT_EQ(h1.first, 0);
  ASSERT_EQ(h1.second.size(), 17u);
  EXPECT_EQ(h1.second[0], 3);
  EXPECT_EQ(Text(h1.second, 1, 10), "nxplayer  ");
  EXPECT_EQ(LE(h1.second, 11), p.CodeLength());
  EXPECT_EQ(LE(h1.second, 13), 0x8000);
  EXPECT_EQ(LE(h1.second, 15), 32768);
  EXPECT_EQ(blocks[1].first, 0xFF);
  EXPECT_EQ(blocks[1].second, RelocateZXPlayer(p, 0x8000));
  const auto& h2 = blocks[2];
  // Tape names have ten characters, two more than in the disk formats.
  EXPECT_EQ(Text(h2.second, 1, 10), "AVeryLongN");
  EXPECT_EQ(LE(h2.second, 11), 300);
  EXPECT_EQ(LE(h2.second, 13), 0x8000 + p.CodeLength() + p.varsLength);
  EXPECT_EQ(blocks[3].first, 0xFF);
  // Tape data is not padded to sectors, so the block must equal the module exactly.
  EXPECT_EQ(blocks[3].second, in.module1);
}

TEST(ZXTAP, TzxlistAcceptsTheChecksums) {
  const fs::path file = fs::temp_directory_path() / "nebrix_zx_tzxlist.tap";
  TZXExportInput in = Input(1500, 800, file.string());
  ExportZX(in, Options(TZXFormat::kTAP, 0x8000));
  const std::string command = std::string(NEBRIX_TZXLIST) + " '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  EXPECT_EQ(pclose(pipe), 0) << out;
  size_t passes = 0;
  for (size_t at = out.find("(PASS)"); at != std::string::npos; at = out.find("(PASS)", at + 1))
    ++passes;
  // One pass for each of the two headers and two data blocks.
  EXPECT_EQ(passes, 4u) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("\"tsplayer  \" CODE"), std::string::npos) << out;
  fs::remove(file);
}

TEST(ZXExport, DisableLoopSetsBit0OfCodeByte10WhereThePlayerGoes) {
  const TZXExportInput in = Input(400, 0, "s.$c");
  const TZXPlayer& p = ZXPlayer(false);
  const size_t codeLength = p.CodeLength();
  struct Where {
    TZXFormat format;
    size_t codeAt;  // where the code starts in the file
  };
  // Built first just to read where its code starts, through the relative pointer at 48.
  const auto ay = BuildZXFile(in, Options(TZXFormat::kAY));
  // 17 is the Hobeta header and 37 the SCL directory end. On tape a header block takes 2 + 19
  // bytes, then the next block's length word and flag take 3, which gives 24.
  const Where places[] = {{TZXFormat::kHobeta, 17},
                          {TZXFormat::kAY, static_cast<size_t>(48 + BE(ay, 48))},
                          {TZXFormat::kSCL, 37},
                          {TZXFormat::kTAP, 24}};
  for (const Where& w : places) {
    const auto on = BuildZXFile(in, Options(w.format, 0xC000, true));
    const auto off = BuildZXFile(in, Options(w.format, 0xC000, false));
    EXPECT_EQ(on[w.codeAt + kZXSetupByte] & 1, 1);
    EXPECT_EQ(off[w.codeAt + kZXSetupByte] & 1, 0);
    // The bit is set in the exported copy; the player image itself must stay unpatched, or later
    // exports would inherit the switch.
    EXPECT_EQ(p.code[kZXSetupByte], 0);
    // Only that bit differs, and the code is where the test looks for it.
    std::vector<size_t> diff;
    for (size_t i = 0; i < on.size(); ++i)
      if (on[i] != off[i]) diff.push_back(i);
    if (w.format == TZXFormat::kTAP || w.format == TZXFormat::kSCL) {
      // The block's XOR byte, or the image checksum, changes with it.
      EXPECT_EQ(diff.size(), 2u);
    } else {
      // Hobeta's checksum covers the header alone, so a change in the code leaves it as it was.
      EXPECT_EQ(diff, std::vector<size_t>{w.codeAt + kZXSetupByte});
    }
    const auto code = RelocateZXPlayer(p, 0xC000);
    EXPECT_TRUE(std::equal(code.begin() + kZXSetupByte + 1, code.begin() + codeLength,
                           off.begin() + static_cast<long>(w.codeAt + kZXSetupByte + 1)));
  }
  // Without a player there is no setup byte to change, so the option has no effect on the bare
  // format.
  EXPECT_EQ(BuildZXFile(in, Options(TZXFormat::kHobetaBare, 0xC000, true)),
            BuildZXFile(in, Options(TZXFormat::kHobetaBare, 0xC000, false)));
}

TEST(ZXExport, FileIsCreatedOnlyAfterTheSizeCheck) {
  const fs::path dir = fs::temp_directory_path() / "nebrix_zx_export";
  fs::create_directories(dir);
  const fs::path big = dir / "big.ay";
  // A leftover from an interrupted run would make the existence check below fail.
  fs::remove(big);
  // 65000 bytes leave just 536 for code and variables, too little for the player.
  TZXExportInput in = Input(65000, 0, big.string());
  EXPECT_THROW(ExportZX(in, Options(TZXFormat::kAY)), EZXExport);
  EXPECT_FALSE(fs::exists(big));
  // The Hobeta sector check comes after the file was created: it stays, empty.
  const fs::path empty = dir / "empty.$m";
  in = Input(0, 0, empty.string());
  EXPECT_THROW(ExportZX(in, Options(TZXFormat::kHobetaBare)), EZXExport);
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
  fs::remove_all(dir);
}

TEST(ZXExport, CompileMessageStopsTheExport) {
  ModuleBuilder b;
  b.Positions({0});
  b.Pattern(0, 1);
  b.Cell(0, 0, 0) = MakeCell(10, 1, 0, 20);  // ornament 20 cannot be written to PT3
  try {
    CompileZXModules(b.Module(), nullptr, "x.ay");
    ADD_FAILURE() << "no error";
  } catch (const EZXExport& e) {
    EXPECT_EQ(std::string(e.what()),
              "This ZIVU module has ornaments > 15, incompatible with PT3. You can save it as "
              "text still.");
    // A compile message is passed on with an empty caption, unlike the size refusals, which carry
    // "Cannot export".
    EXPECT_EQ(e.Caption(), "");
  }
}

// A module that holds one note: sample 1 is a steady tone at full amplitude.
std::unique_ptr<TModule> OneNoteModule(int note) {
  ModuleBuilder b;
  b.Speed(6).Positions({0});
  // The pitch test computes its expected frequency from table 2, so the two must change together.
  b.Module().NoteTable = 2;
  b.Module().Title = "One note";
  b.Sample(1, {ToneTick(15)}, 0);
  // 32 lines at speed 6 last 192 interrupts, nearly four seconds at 50 per second. The two seconds
  // rendered through libgme therefore end before the pattern does.
  b.Pattern(0, 32);
  b.Cell(0, 0, 0) = MakeCell(note, 1);
  return b.Take();
}

// The AY file run as an AY player runs it: blocks loaded at their addresses, every register pair
// set to the file's register word, INIT from the points, then INTERRUPT once per frame.
TEST(ZXAY, PlaysInTheZ80AsTheEngineDoes) {
  ModuleBuilder b2;
  // Speed, length, sample and channels all differ from the first module's, so data mixed up
  // between the chips would not match the trace.
  b2.Speed(2).Positions({0, 0});
  b2.Sample(2, {ToneTick(9, 3), ToneTick(12, -3)}, 0);
  b2.Pattern(0, 8);
  b2.Cell(0, 0, 1) = MakeCell(40, 2);
  b2.Cell(0, 4, 2) = MakeCell(52, 2, 0, 0, 0, 1, 1, 5);
  auto first = OneNoteModule(45);
  TZXExportInput in = CompileZXModules(*first, &b2.Module(), "pair.ay");
  const auto f = BuildZXFile(in, Options(TZXFormat::kAY, 0x6100));

  test_support::ZXMachine z80;
  const uint16_t registers = BE(f, 32);
  // Walks the block entries from 44 until the zero address. The data pointer is the entry's third
  // word, hence the block + 4 added to its value.
  for (size_t block = 44; BE(f, block) != 0; block += 6) {
    const size_t from = block + 4 + BE(f, block + 4);
    z80.Load(BE(f, block), std::span(f).subspan(from, BE(f, block + 2)));
  }
  const uint16_t stack = BE(f, 38), init = BE(f, 40), play = BE(f, 42);
  // INIT must run once before the first play call. The register word carries the second module's
  // address to the player.
  ASSERT_GE(z80.Call(init, stack, registers, registers), 0);

  // The reference modules are loaded back from the compiled images, not taken from the builders,
  // so engine and Z80 play the same PT3 data.
  test_support::TCompiled m1{in.module1, NewModule()}, m2{in.module2, NewModule()};
  std::unique_ptr<TModule> none;
  ASSERT_TRUE(LoadPT3(m1.image.data(), m1.image.size(), *m1.module, none, TSettings{}));
  ASSERT_TRUE(LoadPT3(m2.image.data(), m2.image.size(), *m2.module, none, TSettings{}));
  const auto trace = test_support::EngineTrace({m1.module.get(), m2.module.get()}, 1);
  // Keeps a short or empty trace from letting the loop below pass without comparing much.
  ASSERT_GT(trace.size(), 60u);
  for (size_t k = 0; k < trace.size(); ++k) {
    // One play call per trace entry keeps both sides in step. The assertions stop at the first
    // differing frame, as later ones would tend to differ because of it.
    ASSERT_GE(z80.Call(play, stack), 0);
    for (int c = 0; c < 2; ++c) {
      test_support::TFrame got{};
      ASSERT_TRUE(z80.Frame(c, got)) << k;
      ASSERT_EQ(test_support::FrameText(got), test_support::FrameText(trace[k][c]))
          << "interrupt " << k << " chip " << c + 1;
    }
  }
}

TEST(ZXAY, LibgmePlaysTheNoteAtItsPitch) {
  const int note = 45;
  auto m = OneNoteModule(note);
  TZXExportInput in = CompileZXModules(*m, nullptr, "note.ay");
  const auto f = BuildZXFile(in, Options(TZXFormat::kAY));

  constexpr int kRate = 44100;
  Music_Emu* emu = nullptr;
  // libgme returns a null pointer for success and an error text otherwise.
  ASSERT_EQ(gme_open_data(f.data(), static_cast<long>(f.size()), &emu, kRate), nullptr);
  ASSERT_EQ(gme_start_track(emu, 0), nullptr);
  // gme_play counts single samples, not stereo pairs, so the buffer size can be passed as it is.
  std::vector<short> pcm(kRate * 2 * 2);  // two seconds, stereo
  ASSERT_EQ(gme_play(emu, static_cast<int>(pcm.size()), pcm.data()), nullptr);
  gme_delete(emu);

  // Skip the first half second (the filters settle), then count sign changes of the left channel.
  double energy = 0;
  int crossings = 0;
  // Half a second of frames times two channels gives index 44100. It must be even so that steps of
  // 2 stay on the left channel.
  const size_t from = kRate / 2 * 2;
  for (size_t i = from; i + 2 < pcm.size(); i += 2) {
    energy += static_cast<double>(pcm[i]) * pcm[i];
    if ((pcm[i] < 0) != (pcm[i + 2] < 0)) ++crossings;
  }
  // (176400 - 44100) / 2 / 44100 = 1.5 seconds are measured.
  const double seconds = (pcm.size() - from) / 2.0 / kRate;
  const double rms = std::sqrt(energy / ((pcm.size() - from) / 2.0));
  EXPECT_GT(rms, 1000.0);
  // A tone changes sign twice per period, so one miscounted crossing shifts the result by a third
  // of a hertz.
  const double heard = crossings / 2.0 / seconds;
  // The AY chip's tone frequency is its clock, here 1773400 Hz, divided by 16 times the tone
  // period.
  const double expected = 1773400.0 / (16.0 * NoteToTone(2, note));
  EXPECT_NEAR(heard, expected, expected * 0.02) << "period " << NoteToTone(2, note);
}

}  // namespace
}  // namespace nebrix
