#include "formats/ay_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "formats/import_d_image.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using importd::Hi;
using importd::Image;
using importd::Lo;

constexpr int kLoad = 0x8000;
constexpr int kRecord = 0x80, kName = 0x40, kData = 0x90;
constexpr int kFxm = kData + 14;  // where the FXM data starts in the file
const std::string kLongName = "Tune with a rather long name, too long to fit";

// An FXM program for load address 0x8000: channel A plays a note of 6 ticks again and again,
// B and C rest.
std::vector<int> FxmData() {
  return {0x06, 0x80, 0x0E, 0x80, 0x13, 0x80,                          // A, B, C
          0x86, 0x18, 0x80, 0x30, 6,    0x80, 0x09, 0x80,              // A at 0x8006
          0x00, 0x00, 0x80, 0x0E, 0x80, 0x00, 0x00, 0x80, 0x13, 0x80,  // B at 0x800E, C at 0x8013
          0x0F, 0x00};  // amplitude program at 0x8018
}

// A container: author and song name reached by pointers (the name's points backwards), song
// data with load address 0x8000, noise mask 15 and a length of 3 x 256 ticks.
Image Container() {
  Image img;
  img.Text(0, "ZXAYAMAD");
  img.WordBE(12, 0x20 - 12).WordBE(18, kRecord - 18);
  img.Text(0x20, "  Some Author  ").Byte(0x2F, 0);
  img.Text(kName, kLongName).Byte(kName + static_cast<int>(kLongName.size()), 0);
  img.WordBE(kRecord, (kName - kRecord) & 0xFFFF).WordBE(kRecord + 2, kData - (kRecord + 2));
  img.WordBE(kData, kLoad).Bytes(kData + 2, {15, 3}).WordBE(kData + 4, 256);
  img.Bytes(kFxm, FxmData());
  return img;
}

TEST(AyContainer, ReadsTextsParametersAndPlacesTheData) {
  const std::vector<uint8_t> file = Container().File();
  std::vector<uint8_t> image(kFXMImageSize);
  TFXMSource s;
  ASSERT_TRUE(ReadAYContainer(file.data(), file.size(), image.data(), s));
  EXPECT_EQ(s.Author, "Some Author");
  EXPECT_EQ(s.Title, kLongName.substr(0, 32));
  EXPECT_EQ(s.LoadAddress, kLoad);
  EXPECT_EQ(s.NoiseMask, 15);
  EXPECT_EQ(s.Length, 3 * 256);
  const std::vector<int> data = FxmData();
  ASSERT_EQ(s.DataSize, data.size());
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(image[kLoad + i], data[i]) << i;
  EXPECT_EQ(image[kLoad - 1], 0);
  EXPECT_EQ(image[kLoad + data.size()], 0);

  // The container's length and loop 0 are proposed as they are; the mask is the container's.
  const std::optional<TFXMProposal> p = ProposeFXMParams(image.data(), s);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Length, 768);
  EXPECT_EQ(p->LoopTick, 0);
  EXPECT_EQ(p->NoiseMask, 15);
  EXPECT_EQ(p->Tempo, 6);
  auto m = NewModule();
  ASSERT_TRUE(ConvertFXM(image.data(), s, *p, p->Params(0), *m));
  EXPECT_EQ(m->Title, s.Title);
  EXPECT_EQ(m->Author, "Some Author");
  // Lines start every 6 ticks and where B and C rest again (ticks 256 and 512): 130 lines.
  const std::vector<importd::PlayedLine> lines = importd::PlayedLines(*m);
  EXPECT_EQ(lines.size(), 130u);
  int ticks = 0;
  for (const importd::PlayedLine& l : lines) ticks += l.duration;
  EXPECT_EQ(ticks, 768);
  EXPECT_EQ(m->Positions.Length, 3);
}

TEST(AyContainer, OnlyAmadContainersWithTheirSongAreAccepted) {
  const std::vector<uint8_t> good = Container().File();
  struct Case {
    const char* name;
    void (*change)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"another kind", [](std::vector<uint8_t>& f) { std::memcpy(f.data() + 4, "EMUL", 4); }},
      {"another tag", [](std::vector<uint8_t>& f) { f[3] = 'X'; }},
      {"lower case", [](std::vector<uint8_t>& f) { std::memcpy(f.data(), "zxayamad", 8); }},
      {"shorter than the tags", [](std::vector<uint8_t>& f) { f.resize(7); }},
      {"song pointer cut off", [](std::vector<uint8_t>& f) { f.resize(19); }},
      {"song record past the end", [](std::vector<uint8_t>& f) { f[18] = 0x7F, f[19] = 0xFF; }},
      {"song record before the start",
       [](std::vector<uint8_t>& f) { f[18] = 0xFF, f[19] = 0x00; }},  // 18 - 256
      {"song data head cut", [](std::vector<uint8_t>& f) { f.resize(kData + 13); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = good;
    c.change(file);
    std::vector<uint8_t> image(kFXMImageSize);
    TFXMSource s;
    s.Title = "untouched";
    EXPECT_FALSE(ReadAYContainer(file.data(), file.size(), image.data(), s)) << c.name;
    EXPECT_EQ(s.Title, "untouched") << c.name;
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0; }))
        << c.name;
  }

  // An author pointer outside the file only loses the author; a song data head that ends the
  // file places no data.
  std::vector<uint8_t> file = good;
  file[12] = 0x7F;
  file.resize(kFxm);
  std::vector<uint8_t> image(kFXMImageSize);
  TFXMSource s;
  ASSERT_TRUE(ReadAYContainer(file.data(), file.size(), image.data(), s));
  EXPECT_EQ(s.Author, "");
  EXPECT_EQ(s.DataSize, 0u);
  EXPECT_FALSE(ProposeFXMParams(image.data(), s).has_value());
}

TEST(AyContainer, DataNearTheEndOfTheImageIsCut) {
  Image img = Container();
  img.WordBE(kData, 0xFFF0);
  const std::vector<uint8_t> file = img.File();
  std::vector<uint8_t> image(kFXMImageSize);
  TFXMSource s;
  ASSERT_TRUE(ReadAYContainer(file.data(), file.size(), image.data(), s));
  EXPECT_EQ(s.DataSize, 16u);
  EXPECT_EQ(image[0xFFF0], FxmData()[0]);
}

TEST(AyContainer, DamagedContainersNeverBreak) {
  int read = 0;
  importd::ForEachDamagedCopy(Container().File(), 3000, 4242, [&](const uint8_t* d, size_t n) {
    std::vector<uint8_t> image(kFXMImageSize);
    TFXMSource s;
    if (!ReadAYContainer(d, n, image.data(), s)) return;
    ++read;
    ASSERT_LE(s.Title.size(), 32u);
    ASSERT_LE(s.Author.size(), 32u);
    ASSERT_LE(s.LoadAddress + uint64_t{s.DataSize}, kFXMImageSize);
    ASSERT_LE(s.DataSize, n);
    const std::optional<TFXMProposal> p = ProposeFXMParams(image.data(), s);
    if (!p) return;
    TFXMParams params = p->Params(200);
    params.Length = std::clamp(params.Length, 1, 2000);
    params.LoopTick = 0;
    params.NoiseMask = 31;
    if (!FXMParamsValid(params)) return;
    auto m = NewModule();
    ASSERT_TRUE(ConvertFXM(image.data(), s, *p, params, *m));
    ASSERT_EQ(importd::RangeFault(*m), "");
  });
  EXPECT_GT(read, 500);
}

TEST(AyContainer, LoadedThroughTheLoader) {
  // An AMAD container opens as an FXM module with the container's texts; its length (768
  // ticks) is taken, the tempo is the note's duration.
  const std::vector<uint8_t> file = Container().File();
  auto m = test_support::LoadThroughFile(file.data(), file.size(), ".ay");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Title, kLongName.substr(0, 32));
  EXPECT_EQ(m->Author, "Some Author");
  EXPECT_EQ(m->Speed, 6);
  EXPECT_GT(m->Positions.Length, 0);

  // Anything else with the extension falls to the text reader.
  const std::string path = ::testing::TempDir() + "not_a_container.ay";
  std::ofstream(path, std::ios::binary) << "ZXAYEMUL and some more bytes";
  try {
    LoadTrackerModule(path, {});
    ADD_FAILURE() << "loaded";
  } catch (const ELoadError& e) {
    EXPECT_EQ(e.Caption(), "Text module loader error");
    EXPECT_EQ(std::string(e.what()).rfind("Module not found", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace nebrix
