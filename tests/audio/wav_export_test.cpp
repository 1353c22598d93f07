// WAV export: the header, timing of the interrupts, ranges and repeats, the mixing of chips,
// separate channel files, cancellation, and the default file names.
#include "audio/wav_export.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::MakeCell;
using test_support::ModuleBuilder;

namespace fs = std::filesystem;

// DC gain of the ayumi decimation filter: 0.125 + twice the sum of its pair coefficients.
constexpr double kDecimationGain = 0.9999709124111908;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("nebrix_wav_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(path_)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::vector<uint8_t> ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Sample `index` of a file of the given width (after the header).
int64_t SampleAt(const std::vector<uint8_t>& b, int bits, size_t index) {
  const int bytes = bits / 8;
  uint32_t u = 0;
  for (int i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(b[44 + index * bytes + i]) << (8 * i);
  const int shift = 32 - bits;
  return static_cast<int32_t>(u << shift) >> shift;
}

// A sample that holds one level: tone and noise off, so the channel sounds at its amplitude.
TSampleTick LevelTick(int amplitude) {
  TSampleTick t;
  t.Amplitude = static_cast<uint8_t>(amplitude);
  return t;
}

// Positions 0..n-1 naming patterns 0..n-1; pattern p has lengths[p] empty lines at speed 1, so
// position p lasts lengths[p] interrupts. Line 0 of pattern 0 starts a level on channel A.
std::unique_ptr<TModule> TimedModule(std::vector<int> lengths, int loop = 0, int intFreq = 50000) {
  ModuleBuilder b;
  b.Speed(1);
  b.Module().IntFreq = intFreq;
  b.Module().Positions.Length = static_cast<int>(lengths.size());
  b.Module().Positions.Loop = loop;
  for (size_t p = 0; p < lengths.size(); ++p) {
    b.Module().Positions.Value[p] = static_cast<int>(p);
    b.Pattern(static_cast<int>(p), lengths[p]);
  }
  b.Sample(1, {LevelTick(15)});
  b.Cell(0, 0, 0) = MakeCell(48, 1);
  return b.Take();
}

TWavExportOptions PlainOptions() {
  TWavExportOptions o;
  o.DCType = kDCOff;
  return o;
}

// Counts the steps and can cancel at a given call of Cancelled.
class TProgress : public IExportProgress {
 public:
  explicit TProgress(int cancelAt = 0) : cancelAt_(cancelAt) {}
  void SetMax(int max) override { maxima.push_back(max); }
  void Step() override { ++steps; }
  bool Cancelled() override { return ++calls == cancelAt_; }
  std::vector<int> maxima;
  int steps = 0;
  int calls = 0;

 private:
  int cancelAt_;
};

TEST(WavHeader, FieldsOfThe44Bytes) {
  const auto h = WriteWavHeader(1000, 44100, 16, 2);
  const std::vector<uint8_t> b(h.begin(), h.end());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(U32(b, 4), 1036u);  // the data plus the 36 bytes after this field
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(U32(b, 16), 16u);
  EXPECT_EQ(U16(b, 20), 1);
  EXPECT_EQ(U16(b, 22), 2);
  EXPECT_EQ(U32(b, 24), 44100u);
  EXPECT_EQ(U32(b, 28), 176400u);
  EXPECT_EQ(U16(b, 32), 4);
  EXPECT_EQ(U16(b, 34), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(U32(b, 40), 1000u);

  const auto mono24 = WriteWavHeader(9, 192000, 24, 1);
  const std::vector<uint8_t> m(mono24.begin(), mono24.end());
  EXPECT_EQ(U32(m, 28), 576000u);
  EXPECT_EQ(U16(m, 32), 3);
}

TEST(WavHeader, WrongParams) {
  struct Case {
    int rate, bits, channels;
  };
  for (const Case c : {Case{0, 16, 2}, {44100, 12, 2}, {44100, 16, 3}, {44100, 16, 0}}) {
    try {
      WriteWavHeader(0, c.rate, c.bits, c.channels);
      ADD_FAILURE() << c.rate << " " << c.bits << " " << c.channels;
    } catch (const EExportError& e) {
      EXPECT_STREQ(e.what(), "Wrong params");
    }
  }
  EXPECT_NO_THROW(WriteWavHeader(0, 1, 8, 1));
}

// Frames in the file: every interrupt is 882 frames at 50 Hz and 44100 Hz; the export ends
// with the frame of the interrupt that found the end (written too).
TEST(WavExport, InterruptsFallOnTheirFrames) {
  struct Case {
    int intFreq, rate;
    std::vector<int> lengths;
    int repeats;
    uint32_t frames;
  };
  const Case cases[] = {
      // Nine interrupts: eight lines, then the end at frame 8 * 882.
      {50000, 44100, {8}, 0, 8 * 882 + 1},
      {50000, 88200, {8}, 0, 8 * 1764 + 1},
      // 48.828 Hz: interrupt k at the first frame i with (i + 1) * 48.828 / 44100 >= k, so
      // interrupt 8 at frame 7225.
      {48828, 44100, {8}, 0, 7226},
      // Two repeats of one position: three passes of eight lines.
      {50000, 44100, {8}, 2, 24 * 882 + 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto m = TimedModule(c.lengths, 0, c.intFreq);
    TPlayTarget w(m.get());
    TWavExportOptions o = PlainOptions();
    o.SampleRate = c.rate;
    o.Repeats = c.repeats;
    const auto result = ExportWav(dir.File("t.wav"), &w, o);
    ASSERT_EQ(result.Files.size(), 1u);
    const auto b = ReadAll(dir.File("t.wav"));
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(U32(b, 40), c.frames * 4) << c.intFreq << " " << c.rate;
    EXPECT_EQ(U32(b, 4), U32(b, 40) + 36);
    EXPECT_EQ(b.size(), 44u + U32(b, 40));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"t.wav"});  // no temporary file left
  }
}

// Positions 0..6 last 1..7 interrupts, so the length of the file tells which were rendered.
TEST(WavExport, RangesRepeatsAndTheProgressBar) {
  struct Case {
    bool selection;
    TPositionSelection selected;
    int loop, repeats;
    int interrupts;  // up to the one that found the end
    int max, steps;
  };
  const Case cases[] = {
      // Whole module once: each position once, the end found back at the loop position.
      {false, {0, 0}, 0, 0, 28, 7, 7},
      // Loop at 2, one repeat: 0..6, then 2..6 again.
      {false, {0, 0}, 2, 1, 28 + 25, 12, 12},
      // Positions 3..5 with two repeats: three times 4 + 5 + 6.
      {true, {3, 5}, 0, 2, 3 * 15, 9, 9},
      // One position selected: that position alone.
      {true, {4, 4}, 0, 0, 5, 1, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto m = TimedModule({1, 2, 3, 4, 5, 6, 7}, c.loop);
    TPlayTarget w(m.get());
    w.SetCursor(c.selected.First, 0);
    TWavExportOptions o = PlainOptions();
    o.SelectedPositions = c.selection;
    o.Repeats = c.repeats;
    TProgress progress;
    ExportWav(dir.File("r.wav"), &w, o, &progress, [&](const IPlayWindow&) { return c.selected; });
    const auto b = ReadAll(dir.File("r.wav"));
    EXPECT_EQ(U32(b, 40), static_cast<uint32_t>(c.interrupts * 882 + 1) * 4)
        << c.selected.First << ".." << c.selected.Last << " repeats " << c.repeats;
    EXPECT_EQ(progress.maxima, std::vector<int>{c.max});
    EXPECT_EQ(progress.steps, c.steps);
  }
}

// A partner's selection is used when chip 1's window has only one position selected.
TEST(WavExport, APartnersSelectionBecomesTheReference) {
  TempDir dir;
  auto m1 = TimedModule({1, 2, 3, 4, 5, 6, 7});
  auto m2 = TimedModule({1, 2, 3, 4, 5, 6, 7});
  TPlayTarget w1(m1.get()), w2(m2.get());
  w1.SetPartners(&w2);
  TWavExportOptions o = PlainOptions();
  o.SelectedPositions = true;
  o.Repeats = 1;
  EXPECT_TRUE(SelectionPreferred(&w1, [&](const IPlayWindow& w) {
    return &w == &w2 ? TPositionSelection{1, 2} : TPositionSelection{0, 0};
  }));
  ExportWav(dir.File("ts.wav"), &w1, o, nullptr, [&](const IPlayWindow& w) {
    return &w == &w2 ? TPositionSelection{1, 2} : TPositionSelection{0, 0};
  });
  // Positions 1..2 (2 + 3 interrupts) twice: the repeat is counted once for both chips.
  const auto b = ReadAll(dir.File("ts.wav"));
  EXPECT_EQ(U32(b, 40), static_cast<uint32_t>(2 * 5 * 882 + 1) * 4);
}

// Chip 1 channel A at amplitude a: the channel's DAC level through its pan, the decimation
// gain, the division by 1.2 per added chip, the clamp at 1.6 and the sample width.
TEST(WavExport, SampleValuesOfChipsWidthsAndChannels) {
  struct Case {
    int chips, bits, channels, amplitude, pan;
  };
  const Case cases[] = {
      {1, 16, 2, 15, 64}, {1, 24, 2, 12, 64}, {1, 32, 2, 12, 64},
      {1, 16, 1, 12, 64}, {2, 16, 2, 12, 64}, {3, 16, 2, 12, 64},
      {3, 24, 1, 9, 200}, {3, 16, 2, 15, 0},  // three full channels hard left: 3 / 1.44 is clamped
                                              // to 1.6
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::unique_ptr<TModule>> modules;
    std::vector<std::unique_ptr<TPlayTarget>> windows;
    for (int i = 0; i < c.chips; ++i) {
      ModuleBuilder b;
      b.Module().IntFreq = 50000;
      b.Positions({0});
      b.Pattern(0, 4);
      b.Sample(1, {LevelTick(c.amplitude)});
      b.Cell(0, 0, 0) = MakeCell(48, 1);
      modules.push_back(b.Take());
      windows.push_back(std::make_unique<TPlayTarget>(modules.back().get()));
    }
    if (c.chips > 1)
      windows[0]->SetPartners(windows[1].get(), c.chips > 2 ? windows[2].get() : nullptr);
    TWavExportOptions o = PlainOptions();
    o.Bits = c.bits;
    o.Channels = c.channels;
    o.Pan = {c.pan, 128, 192};
    ExportWav(dir.File("v.wav"), windows[0].get(), o);
    const auto b = ReadAll(dir.File("v.wav"));

    const double level = ChipAmplitude(kChipYM, 2 * c.amplitude + 1) / 65535.0 * kDecimationGain;
    double l = c.chips * level * (1 - c.pan / 255.0);
    double r = c.chips * level * (c.pan / 255.0);
    for (int i = 1; i < c.chips; ++i) {
      l /= 1.2;
      r /= 1.2;
    }
    l = std::min(l, 1.6);
    r = std::min(r, 1.6);
    const double scale = c.bits == 16 ? 20479 : c.bits == 24 ? 5242879 : 1342177279;
    const std::vector<double> expected =
        c.channels == 2 ? std::vector<double>{l, r} : std::vector<double>{(l + r) / 2};
    // A frame well after the decimation history filled with the level.
    const size_t frame = 1000;
    for (int s = 0; s < c.channels; ++s)
      EXPECT_EQ(SampleAt(b, c.bits, frame * c.channels + s),
                static_cast<int64_t>(std::nearbyint(expected[s] * scale)))
          << c.chips << " chips, " << c.bits << " bits, " << c.channels << " channels";
  }
}

// Two chips, six channels at six levels: each of the six mono files holds one of them.
TEST(WavExport, SeparateFilesHoldOneChannelEach) {
  TempDir dir;
  std::vector<std::unique_ptr<TModule>> modules;
  for (int chip = 0; chip < 2; ++chip) {
    ModuleBuilder b;
    b.Module().IntFreq = 50000;
    b.Positions({0});
    b.Pattern(0, 4);
    for (int c = 0; c < 3; ++c) {
      b.Sample(c + 1, {LevelTick(8 + 3 * chip + c)});
      b.Cell(0, 0, c) = MakeCell(48, c + 1);
    }
    b.Module().Chans[1].NoiseAllowed = false;  // a user's switch, to be put back
    modules.push_back(b.Take());
  }
  TPlayTarget w1(modules[0].get()), w2(modules[1].get());
  w1.SetPartners(&w2);
  TWavExportOptions o = PlainOptions();
  o.SeparateChannels = true;
  o.Channels = 2;  // separate files are mono all the same
  const auto result = ExportWav(dir.File("song.wav"), &w1, o);
  ASSERT_EQ(result.Files.size(), 6u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"song(1).wav", "song(2).wav", "song(3).wav",
                                                   "song(4).wav", "song(5).wav", "song(6).wav"}));
  const std::array<int, 3> pan = {64, 128, 192};
  for (int j = 0; j < 6; ++j) {
    const auto b = ReadAll(dir.File("song(" + std::to_string(j + 1) + ").wav"));
    EXPECT_EQ(U16(b, 22), 1);
    const double level = ChipAmplitude(kChipYM, 2 * (8 + j) + 1) / 65535.0 * kDecimationGain;
    // Mono is the mean of both sides; the second chip's division by 1.2 holds for every file.
    const double v =
        (level * (1 - pan[j % 3] / 255.0) / 1.2 + level * (pan[j % 3] / 255.0) / 1.2) / 2;
    EXPECT_EQ(SampleAt(b, 16, 1000), static_cast<int64_t>(std::nearbyint(v * 20479))) << j;
  }
  EXPECT_FALSE(modules[0]->Chans[1].NoiseAllowed);
  EXPECT_TRUE(modules[0]->Chans[0].ToneAllowed && modules[1]->Chans[2].EnvelopeAllowed);
}

TEST(WavExport, CancellingRemovesTheTemporaryFile) {
  TempDir dir;
  auto m = TimedModule({64}, 0);
  TPlayTarget w(m.get());
  TWavExportOptions o = PlainOptions();
  o.Repeats = 10;  // many blocks
  TProgress progress(3);
  const auto result = ExportWav(dir.File("c.wav"), &w, o, &progress);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_TRUE(result.Files.empty());
  EXPECT_TRUE(dir.Names().empty());
}

TEST(WavExport, CancellingKeepsTheFinishedChannelFiles) {
  TempDir dir;
  auto m1 = TimedModule({2});
  auto m2 = TimedModule({2});
  TPlayTarget w1(m1.get()), w2(m2.get());
  w1.SetPartners(&w2);
  TWavExportOptions o = PlainOptions();
  o.SeparateChannels = true;
  m1->Chans[2].ToneAllowed = false;
  TProgress progress(3);  // each file is one block: the third file is cancelled
  const auto result = ExportWav(dir.File("s.wav"), &w1, o, &progress);
  EXPECT_TRUE(result.Cancelled);
  EXPECT_EQ(result.Files.size(), 2u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"s(1).wav", "s(2).wav"}));
  EXPECT_FALSE(m1->Chans[2].ToneAllowed);
  EXPECT_TRUE(m1->Chans[2].NoiseAllowed);
}

TEST(WavExport, AModuleWithoutPositionsIsRefused) {
  TempDir dir;
  ModuleBuilder b;
  TPlayTarget w(&b.Module());
  EXPECT_THROW(ExportWav(dir.File("n.wav"), &w, PlainOptions()), EExportError);
  EXPECT_TRUE(dir.Names().empty());
}

TEST(WavExport, OptionsFromTheConfigurationItems) {
  TSettings s;
  s.ExportSampleRate = 5;
  s.ExportBitRate = 2;
  s.ExportChannels = 0;
  s.ExportChip = 0;
  s.ExportRepeats = 12;
  TWavExportOptions o = WavExportOptionsFromSettings(s);
  EXPECT_EQ(o.SampleRate, 192000);
  EXPECT_EQ(o.Bits, 32);
  EXPECT_EQ(o.Channels, 1);
  EXPECT_EQ(o.ChipType, kChipAY);
  EXPECT_EQ(o.Repeats, 10);
  TSettings back;
  StoreWavExportOptions(o, back);
  EXPECT_EQ(back.ExportSampleRate, 5);
  EXPECT_EQ(back.ExportBitRate, 2);
  EXPECT_EQ(back.ExportChannels, 0);
  EXPECT_EQ(back.ExportChip, 0);
  // The defaults of a missing configuration: 44100 Hz, 16 bits, stereo, YM.
  o = WavExportOptionsFromSettings(TSettings{});
  EXPECT_EQ(o.SampleRate, 44100);
  EXPECT_EQ(o.Bits, 16);
  EXPECT_EQ(o.Channels, 2);
  EXPECT_EQ(o.ChipType, kChipYM);
}

TEST(ExportNames, DefaultFileNames) {
  struct Case {
    TExportNameSource source;
    std::string extension, path;
  };
  TExportNameSource imported;
  imported.UseCaption = true;
  imported.Caption = "Imported tune.stc";
  imported.FileName = "/music/other.nx2";
  imported.PassedFolder = "/exports";
  TExportNameSource saved;
  saved.FileName = "/music/song.nx2";
  saved.LastDialogFolder = "/last/";
  saved.PassedFolder = "/exports";
  TExportNameSource partner;
  partner.SecondPartnerFileName = "/m/third.pt3";
  partner.RecentFileFolder = "/recent";
  TExportNameSource none;
  none.RecentFileFolder = "//recent//dir";
  const Case cases[] = {
      {imported, ".wav", "/exports/Imported tune.wav"},
      {saved, ".psg", "/last/song.psg"},
      {partner, ".wav", "/recent/third.wav"},
      {none, ".wav", "/recent/dir/MyBestTrack.wav"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultExportFileName(c.source, c.extension).Path(), c.path);
}

TEST(ExportNames, ChannelFileNames) {
  EXPECT_EQ(ChannelFileName("/a/song.wav", 0), "/a/song(1).wav");
  EXPECT_EQ(ChannelFileName("song.WAV", 8), "song(9).WAV");
  EXPECT_EQ(ChannelFileName("/a/b.c/song", 1), "/a/b.c/song(2)");
}

TEST(ExportNames, AFileThatCannotBeOpenedForWritingIsRefused) {
  TempDir dir;
  EXPECT_TRUE(ExportFileUsable(dir.File("new.wav")));
  const std::string locked = dir.File("locked.wav");
  std::ofstream(locked) << "x";
  EXPECT_TRUE(ExportFileUsable(locked));
  fs::permissions(locked, fs::perms::owner_read, fs::perm_options::replace);
  if (::geteuid() != 0) {  // root may open anything
    EXPECT_FALSE(ExportFileUsable(locked));
  }
}

}  // namespace
}  // namespace nebrix
