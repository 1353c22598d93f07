// Loading any file into checked modules, and saving modules and Turbo Sound sets as text or PT3.
#include "formats/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/module_saver.h"
#include "formats/pt3_writer.h"
#include "formats/text_module.h"
#include "player/register_trace.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

namespace fs = std::filesystem;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::ToneTick;

// Gives a path in a directory of these tests' own, creating the directory but not the file. Tests
// of absent files depend on that, and so does the search for leftovers after a failed save.
std::string TempPath(const std::string& name) {
  fs::path dir = fs::path(::testing::TempDir()) / "module_loader_test";
  fs::create_directories(dir);
  return (dir / name).string();
}

// Reads in binary for exact byte comparison. A file that can't be opened yields an empty string,
// so check the size where two results are compared.
std::string Slurp(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& f, const std::string& bytes) {
  std::ofstream(f, std::ios::binary) << bytes;
}

// Renders the modules' register output as one string, so two sets play the same when their strings
// are equal.
std::string Trace(const std::vector<TModule*>& modules) {
  std::ostringstream out;
  WriteRegisterTrace(out, modules, {});
  return out.str();
}

// The pointers are borrowed: the loaded modules must outlive the returned vector, which keeps
// their order.
std::vector<TModule*> Raw(const std::vector<std::unique_ptr<TModule>>& modules) {
  std::vector<TModule*> out;
  for (auto& m : modules) out.push_back(m.get());
  return out;
}

const std::string kDemo = std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";

TEST(ModuleCheck, Messages) {
  struct Case {
    const char* name;
    void (*fault)(TModule&);
    const char* message;
  };
  // The faults are lambdas without captures, so they convert to the plain function pointer in
  // Case. They write through Patterns[3], Samples[4], Ornaments[2] and Positions.Value[1], which
  // the loop below must have created first.
  const std::vector<Case> cases = {
      {"pattern length", [](TModule& m) { m.Patterns[3]->Length = 0; },
       "Incorrect pattern[3] length: 0"},
      {"position pattern", [](TModule& m) { m.Positions.Value[1] = 90; },
       "Incorrect position[1] pattern number: 90"},
      {"sample length", [](TModule& m) { m.Samples[4]->Length = 65; },
       "Incorrect sample[4] length: 65"},
      {"ornament length", [](TModule& m) { m.Ornaments[2]->Length = 300; },
       "Incorrect ornament[2] length: 300"},
      {"speed 0", [](TModule& m) { m.Speed = 0; }, "Initial delay = 0"},
      {"speed 0 and table 7 report the table only",
       [](TModule& m) {
         m.Speed = 0;
         m.NoteTable = 7;
       },
       "Invalid Ton table (>5) = 7"},
      {"the first pattern fault wins",
       [](TModule& m) {
         m.Patterns[3]->Length = 300;
         m.Samples[4]->Length = 65;
       },
       "Incorrect pattern[3] length: 300"},
  };
  // Each case gets a fresh module, and the empty message before the fault proves that the fault
  // alone causes the message after it.
  for (const Case& c : cases) {
    ModuleBuilder b;
    b.Positions({0, 3});
    b.Pattern(0, 4);
    b.Pattern(3, 4);
    b.Sample(4, {ToneTick(1)});
    b.Ornament(2, {0});
    EXPECT_EQ(CheckModule(b.Module()), "") << c.name;
    c.fault(b.Module());
    EXPECT_EQ(CheckModule(b.Module()), c.message) << c.name;
  }

  ModuleBuilder b;
  // CheckModule also changes the module: tone shifts outside -4095..4095 are clamped without a
  // message. Tick 63 lies far beyond the one tick given, so the clamp has to cover the whole array
  // and not just the ticks played.
  b.Sample(1, {ToneTick(1, 5000)}).Items[63].ToneShift = -5000;
  EXPECT_EQ(CheckModule(b.Module()), "");
  EXPECT_EQ(b.Module().Samples[1]->Items[0].ToneShift, 4095);
  EXPECT_EQ(b.Module().Samples[1]->Items[63].ToneShift, -4095);
}

TEST(FormatCodes, ExtensionsAndTags) {
  EXPECT_EQ(FormatCodeOfExtension("a/song.PT3"), kFormatPT3);
  EXPECT_EQ(FormatCodeOfExtension("x.ay"), kFormatFXM);
  EXPECT_EQ(FormatCodeOfExtension("x.fxm"), kFormatFXM);
  EXPECT_EQ(FormatCodeOfExtension("x.Stc"), kFormatSTC);
  // Text is the fallback code: an unknown extension such as .mod gets it, and so does an unknown
  // tag.
  EXPECT_EQ(FormatCodeOfExtension("x.nx2"), kFormatText);
  EXPECT_EQ(FormatCodeOfExtension("x.mod"), kFormatText);
  EXPECT_EQ(FormatCodeOfTag(reinterpret_cast<const uint8_t*>("PSM!")), kFormatPSM);
  EXPECT_EQ(FormatCodeOfTag(reinterpret_cast<const uint8_t*>("XYZ!")), kFormatText);
}

TEST(ReadModuleFile, ContainerTrailerDecides) {
  // A ".pt3" file whose 16-byte trailer names an STC module of 30 bytes and a PT3 of 40.
  std::string bytes(70, '\x11');
  // Each entry is a four-byte tag and a little-endian size, 0x1E = 30 and 0x28 = 40, which add up
  // to the 70 filler bytes. The zero bytes are appended as single characters because a string
  // literal would end at them.
  bytes += std::string("STC!") + '\x1E' + '\x00' + "PT3!" + '\x28' + '\x00' + "02TS";
  const std::string f = TempPath("container.pt3");
  WriteFile(f, bytes);
  TModuleImage img = ReadModuleFile(f);
  EXPECT_EQ(img.code, kFormatSTC);
  EXPECT_EQ(img.size, 30u);
  EXPECT_EQ(img.data[29], 0x11);
  EXPECT_EQ(img.data[30], 0);  // only the first module is read
  ASSERT_EQ(img.extraCount, 1);
  EXPECT_EQ(img.extraCode[0], kFormatPT3);
  EXPECT_EQ(img.extraSize[0], 40u);

  // 22 bytes or less: not a binary module.
  WriteFile(f, std::string(22, 'x'));
  EXPECT_EQ(ReadModuleFile(f).code, kFormatText);
}

TEST(LoadTrackerModule, FailuresCarryTheirMessages) {
  try {
    LoadTrackerModule(TempPath("nothing.nx2"), {});
    FAIL();
  } catch (const ELoadError& e) {
    EXPECT_EQ(e.Caption(), "Can't open file");
    EXPECT_EQ(std::string(e.what()), "File not found: \"" + TempPath("nothing.nx2") + "\"");
  }
  const std::string f = TempPath("bad.nx2");
  WriteFile(f, "[Module]\r\nSpeed=0\r\n[Ornament1]\r\nL0\r\n");
  try {
    LoadTrackerModule(f, {});
    FAIL();
  } catch (const ELoadError& e) {
    EXPECT_EQ(e.Caption(), "Text module loader error");
    EXPECT_EQ(std::string(e.what()), "Parameter out of range (line: 2)");
  }
}

TEST(LoadTrackerModule, NormalisesSamplesAndOrnaments) {
  ModuleBuilder b;
  b.Positions({0});
  b.Pattern(0, 1);
  // One tick and two ornament steps are given, so tick 1 and step 2 checked below are the first
  // entries past the data; loading must leave them at their defaults.
  b.Sample(1, {ToneTick(3)});
  b.Ornament(1, {1, 2});
  const std::string f = TempPath("normal.nx2");
  SaveTextModule(f, b.Module(), false);
  auto loaded = LoadTrackerModule(f, {});
  ASSERT_EQ(loaded.modules.size(), 1u);
  EXPECT_FALSE(loaded.savePT3);
  const TModule& m = *loaded.modules[0];
  EXPECT_TRUE(m.Samples[1]->Enabled);
  EXPECT_EQ(m.Samples[1]->Items[1], TSampleTick{});
  EXPECT_EQ(m.Ornaments[1]->Items[2], 0);
}

TEST(SaveModules, TextToPT3PlaysTheSameAndRecompilesIdentically) {
  auto demo = LoadTrackerModule(kDemo, {});
  const std::string pt3 = TempPath("demo.pt3");
  SaveModules(pt3, {demo.modules[0].get()}, false);
  auto back = LoadTrackerModule(pt3, {});
  EXPECT_TRUE(back.savePT3);
  ASSERT_EQ(back.modules.size(), 1u);
  const std::string original = Trace(Raw(demo.modules));
  // Guards the comparison below, which two empty traces would also pass.
  EXPECT_GT(original.size(), 1000u);
  EXPECT_EQ(Trace(Raw(back.modules)), original);

  // From a PT3 file on, read and compile again gives the same bytes.
  const std::string pt3b = TempPath("demo2.pt3"), pt3c = TempPath("demo3.pt3");
  // The comparison starts from the module read back from PT3, not from the text demo, so the first
  // compiled file is checked by its playback only.
  SaveModules(pt3b, {back.modules[0].get()}, false);
  auto again = LoadTrackerModule(pt3b, {});
  SaveModules(pt3c, {again.modules[0].get()}, false);
  EXPECT_EQ(Slurp(pt3c), Slurp(pt3b));
  EXPECT_EQ(Trace(Raw(again.modules)), original);
}

TEST(SaveModules, TurboSoundSetsAsTextAndPT3) {
  auto demo = LoadTrackerModule(kDemo, {});
  // The changed speed and position count make the clones distinguishable, so the checks after
  // loading also prove the order of the set.
  auto second = CloneModule(*demo.modules[0]);
  second->Speed = 4;
  auto third = CloneModule(*demo.modules[0]);
  third->Positions.Length = 3;
  const std::vector<const TModule*> set = {demo.modules[0].get(), second.get(), third.get()};

  const std::string pt3 = TempPath("set.pt3");
  SaveModules(pt3, set, false);
  const std::string bytes = Slurp(pt3);
  ASSERT_GT(bytes.size(), 22u);
  // Three entries of 6 bytes and the four-byte end mark make 22, which puts "03TS" at offset 18.
  const std::string trailer = bytes.substr(bytes.size() - 22);
  EXPECT_EQ(trailer.substr(18), "03TS");
  size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(trailer.substr(i * 6, 4), "PT3!");
    // The casts to uint8_t come before the shift because char may be signed: a byte such as 0xF0
    // would otherwise turn negative and spoil the size.
    const size_t size =
        static_cast<uint8_t>(trailer[i * 6 + 4]) | static_cast<uint8_t>(trailer[i * 6 + 5]) << 8;
    EXPECT_EQ(size, CompilePT3(*set[i]).image.size());
    total += size;
  }
  // The modules and the trailer account for every byte, so there is no padding between them.
  EXPECT_EQ(total + 22, bytes.size());
  auto back = LoadTrackerModule(pt3, {});
  ASSERT_EQ(back.modules.size(), 3u);
  EXPECT_EQ(back.modules[1]->Speed, 4);
  EXPECT_EQ(back.modules[2]->Positions.Length, 3);
  EXPECT_EQ(Trace(Raw(back.modules)), Trace({demo.modules[0].get(), second.get(), third.get()}));

  const std::string text = TempPath("set.nx2");
  SaveModules(text, set, true);
  auto backText = LoadTrackerModule(text, {});
  ASSERT_EQ(backText.modules.size(), 3u);
  EXPECT_EQ(backText.modules[2]->Info, demo.modules[0]->Info);  // shared information text
}

TEST(SaveModules, FailedCompileLeavesTheOldFile) {
  const std::string f = TempPath("keep.pt3");
  WriteFile(f, "old contents");
  ModuleBuilder b;
  b.Positions({0});
  b.Pattern(0, 1);
  // The cell uses ornament 20, and the compile is expected to refuse the module with the ornaments
  // message.
  b.Cell(0, 0, 0) = MakeCell(36, 1, 15, 20, 15);
  b.Ornament(20, {0});
  try {
    SaveModules(f, {&b.Module()}, false);
    FAIL();
  } catch (const ESaveError& e) {
    EXPECT_EQ(e.Caption(), f);
    EXPECT_EQ(std::string(e.what()), kPT3OrnamentsMessage);
  }
  EXPECT_EQ(Slurp(f), "old contents");
  // A failed save must also leave no file with ".part" in its name beside the target.
  for (const auto& entry : fs::directory_iterator(fs::path(f).parent_path()))
    EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

TEST(SaveModules, NamesAndWritability) {
  EXPECT_EQ(WithExtension("/a/song.stc", ".nx2"), "/a/song.nx2");
  EXPECT_EQ(BackupFileName("/a/song.pt3", 1), "/a/song ver 001.nx2");
  // A name that already carries a version gets its number replaced, not a second suffix. The
  // number is padded to three digits, and the extension becomes .nx2 even for a .pt3 source.
  EXPECT_EQ(BackupFileName("/a/song ver 012.nx2", 13), "/a/song ver 013.nx2");
  EXPECT_TRUE(IsFileWritable(TempPath("does-not-exist.nx2")));
}

}  // namespace
}  // namespace nebrix
