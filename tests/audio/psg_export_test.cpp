// PSG register dumps: the header, the bytes of each interrupt, the skip rules, the end before
// the loop, and the file names of Turbo Sound sets.
#include "audio/psg_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "formats/module_loader.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::MakeCell;
using test_support::ModuleBuilder;

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("nebrix_psg_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<uint8_t> ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t> kHeader = {'P', 'S', 'G', 0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<uint8_t> WithHeader(std::vector<uint8_t> body) {
  body.insert(body.begin(), kHeader.begin(), kHeader.end());
  return body;
}

// The register writes of each interrupt of a dump.
std::vector<std::map<int, int>> Interrupts(const std::vector<uint8_t>& dump) {
  std::vector<std::map<int, int>> out;
  for (size_t i = 16; i < dump.size();) {
    if (dump[i] == 0xFF) {
      out.emplace_back();
      ++i;
    } else {
      out.back()[dump[i]] = dump[i + 1];
      i += 2;
    }
  }
  return out;
}

TEST(PsgExport, AModuleWithoutPositionsGivesTheHeaderOnly) {
  TempDir dir;
  ModuleBuilder b;
  SavePSGRegisterDump(dir.File("empty.psg"), b.Module(), 1);
  EXPECT_EQ(ReadAll(dir.File("empty.psg")), kHeader);
}

// The module of the command-line trace tests, whose four interrupts are (registers 0..13):
//   A2 01 00 00 00 00 06 00 1C 00 00 20 01 0E   (shape 14 set)
//   the same again
//   A2 01 00 00 00 00 01 08 0F 00 00 20 01 0E   (shape still 14)
//   the same again
// The first interrupt writes every changed register that can be heard (the mixer is still 0);
// the second changes nothing; the third changes the mixer and amplitude A, while the new noise
// period 01 is left out: A has its noise off and B and C are at 0. The interrupt at which the
// positions list would go on at the loop is not written.
TEST(PsgExport, BytesOfEachInterrupt) {
  TempDir dir;
  TLoadOptions options;
  auto loaded =
      LoadTrackerModule(std::string(NEBRIX_TEST_DATA) + "/cli/envelope_noise.nx2", options);
  ASSERT_EQ(loaded.modules.size(), 1u);
  SavePSGRegisterDump(dir.File("en.psg"), *loaded.modules[0], 1);
  EXPECT_EQ(ReadAll(dir.File("en.psg")),
            WithHeader({0xFF, 0, 0xA2, 1, 0x01, 6, 0x06, 8, 0x1C, 11, 0x20, 12, 0x01, 13, 0x0E,
                        0xFF,                    //
                        0xFF, 7, 0x08, 8, 0x0F,  //
                        0xFF}));
}

TEST(PsgExport, SkipRules) {
  struct Case {
    std::array<uint8_t, 14> regs;
    std::vector<int> skipped;  // of registers 0..6
  };
  const auto regs = [](uint8_t mixer, uint8_t a, uint8_t b, uint8_t c) {
    std::array<uint8_t, 14> r{};
    r[7] = mixer;
    r[8] = a;
    r[9] = b;
    r[10] = c;
    return r;
  };
  const Case cases[] = {
      // All channels heard, tones and noise on.
      {regs(0x00, 15, 15, 15), {}},
      // Amplitude 0 silences a channel's tone and its share of the noise.
      {regs(0x00, 0, 15, 15), {0, 1}},
      {regs(0x00, 15, 0, 0), {2, 3, 4, 5}},
      // An envelope amplitude (bit 4) counts as heard.
      {regs(0x00, 0x10, 0, 0), {2, 3, 4, 5}},
      // Tone bits of the mixer.
      {regs(0x01 | 0x04, 15, 15, 15), {0, 1, 4, 5}},
      {regs(0x02, 15, 15, 15), {2, 3}},
      // All noise off.
      {regs(0x38, 15, 15, 15), {6}},
      // Every channel either silent or with its noise off.
      {regs(0x08 | 0x20, 15, 0, 15), {2, 3, 6}},
      {regs(0x08, 15, 0, 0), {2, 3, 4, 5, 6}},
      // One channel with its noise on and heard keeps the noise.
      {regs(0x10, 15, 15, 0), {4, 5}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    for (int r = 0; r < 14; ++r)
      if (PsgRegisterSkipped(r, c.regs)) got.push_back(r);
    EXPECT_EQ(got, c.skipped) << "mixer " << int(c.regs[7]) << " amplitudes " << int(c.regs[8])
                              << " " << int(c.regs[9]) << " " << int(c.regs[10]);
  }
}

// A noise period that changes while unheard is written once the noise is heard again.
TEST(PsgExport, ASkippedRegisterIsWrittenWhenHeardAgain) {
  TempDir dir;
  ModuleBuilder b;
  b.Speed(1).Positions({0});
  b.Pattern(0, 3);
  TSampleTick noisy;
  noisy.ToneOn = true;
  noisy.NoiseOn = true;
  noisy.Amplitude = 15;
  b.Sample(1, {noisy});
  b.Sample(2, {test_support::ToneTick(15)});
  b.Line(0, 0).Noise = 3;
  b.Cell(0, 0, 0) = MakeCell(48, 1);
  b.Line(0, 1).Noise = 9;
  b.Cell(0, 1, 0) = MakeCell(48, 2);
  b.Line(0, 2).Noise = 9;
  b.Cell(0, 2, 0) = MakeCell(48, 1);
  SavePSGRegisterDump(dir.File("n.psg"), b.Module(), 1);
  const auto interrupts = Interrupts(ReadAll(dir.File("n.psg")));
  ASSERT_EQ(interrupts.size(), 3u);
  EXPECT_EQ(interrupts[0].at(6), 3);
  EXPECT_EQ(interrupts[1].count(6), 0u);  // 9, but A has its noise off now
  EXPECT_EQ(interrupts[2].at(6), 9);
}

TEST(PsgExport, FileNamesOfTurboSoundSets) {
  EXPECT_EQ(PsgFileNames("/m/Song.PSG", 3),
            (std::vector<std::string>{"/m/Song.1.psg", "/m/Song.2.psg", "/m/Song.3.psg"}));
  EXPECT_EQ(PsgFileNames("duo.psg", 2), (std::vector<std::string>{"duo.1.psg", "duo.2.psg"}));
  EXPECT_EQ(PsgFileNames("solo.Psg", 1), std::vector<std::string>{"solo.Psg"});
  EXPECT_EQ(PsgFileNames("noext", 2), (std::vector<std::string>{"noext.1.psg", "noext.2.psg"}));
}

TEST(PsgExport, ExportWritesOneDumpPerChip) {
  TempDir dir;
  ModuleBuilder one, two, three;
  for (ModuleBuilder* b : {&one, &three}) {
    b->Speed(1).Positions({0});
    b->Pattern(0, 2);
    b->Sample(1, {test_support::ToneTick(15)});
    b->Cell(0, 0, 1) = MakeCell(40, 1);
  }
  // The second module has no positions: its file is the header alone.
  const auto files =
      ExportPSG(dir.File("set.PSG"), {&one.Module(), &two.Module(), &three.Module()});
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(ReadAll(files[1]), kHeader);
  const auto a = ReadAll(files[0]);
  EXPECT_EQ(Interrupts(a).size(), 2u);
  EXPECT_EQ(a, ReadAll(files[2]));
  EXPECT_TRUE(fs::exists(dir.File("set.3.psg")));
}

}  // namespace
}  // namespace nebrix
