// nebrix-cli wav and psg end to end: the files they write, their options, failures, and the
// progress bar on a terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/module_loader.h"
#include "formats/pt3_writer.h"

namespace {

namespace fs = std::filesystem;

// Runs the command-line program through a shell and judges it by its exit status, its captured
// text and the files it leaves behind. Each fixture test gets a directory of its own, builds
// output paths in it, runs wav or psg, then reads the results back as raw bytes and checks header
// fields, sizes or whole contents. The directory goes away with the test, so a check that a file
// is absent depends on that test's own runs alone.
struct Result {
  int status;
  std::string out;
};

// Stderr is folded into stdout, so error messages and the progress bar both land in out. The pipe
// is read to its end before pclose, which keeps a talkative child from blocking on a full pipe.
Result RunShell(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

Result RunCli(const std::string& args) {
  return RunShell(std::string(NEBRIX_CLI) + " " + args);
}

std::string Data(const std::string& name) {
  return std::string(NEBRIX_TEST_DATA) + "/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so callers assert the size
// before they index into the header.
std::vector<uint8_t> ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian, with no bounds check. The top byte is widened to unsigned first because a value
// of 0x80 or more shifted by 24 would not fit an int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

class CliExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes running side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("nebrix_cli_export_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Only builds the path and creates nothing, so it also serves for files that must not exist and
  // for directories that are missing.
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// envelope_noise.nx2 is four interrupts of 48.828 Hz (two lines at speed 2); the fifth finds the
// end. Interrupt k falls on the first frame i with (i + 1) * 48.828 / rate >= k.
TEST_F(CliExport, WavFormatOptions) {
  struct Case {
    std::string options;
    uint32_t rate;
    uint16_t bits, channels;
    // The frame on which the end is found is counted too: 4 * 22050 / 48.828 = 1806.3 gives 1807,
    // and 12 * 44100 / 48.828 = 10838.04 gives 10839.
    uint32_t frames;
  };
  const Case cases[] = {
      {"", 44100, 16, 2, 3613},  // 4 * 44100 / 48.828 - 1 = 3611.7: the end at frame 3612
      {"--rate 22050 --bits 24 --mono", 22050, 24, 1, 1807},
      {"--bits 32 --chip AY --repeats 2", 44100, 32, 2, 10839},  // twelve interrupts
  };
  for (const Case& c : cases) {
    // All cases write the same name. The second file is shorter than the first, so the size check
    // below also shows that the old contents were dropped.
    const std::string out = File("e.wav");
    const Result r = RunCli("wav " + Data("cli/envelope_noise.nx2") + " " + out + " " + c.options);
    ASSERT_EQ(r.status, 0) << c.options << r.out;
    EXPECT_EQ(r.out, "") << "no bar when stderr is not a terminal";
    const auto b = ReadAll(out);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(U32(b, 24), c.rate) << c.options;
    EXPECT_EQ(U16(b, 34), c.bits) << c.options;
    EXPECT_EQ(U16(b, 22), c.channels) << c.options;
    EXPECT_EQ(U32(b, 40), c.frames * c.bits / 8 * c.channels) << c.options;
    // The file must end right after the data, even at an odd length: the mono 24-bit case has 1807
    // * 3 = 5421 bytes.
    EXPECT_EQ(b.size(), 44 + U32(b, 40));
  }
}

TEST_F(CliExport, WavPositionsAndSplitFiles) {
  // Positions 1-2 of a module of four: the positions run out of the range, never of the list.
  const std::string demo = std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";
  Result r = RunCli("wav " + demo + " " + File("part.wav") + " --positions 1-2 --rate 22050");
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunCli("wav " + demo + " " + File("first.wav") + " --positions 1 --rate 22050");
  ASSERT_EQ(r.status, 0) << r.out;
  // The two positions last longer than the first of them alone.
  EXPECT_GT(fs::file_size(File("part.wav")), fs::file_size(File("first.wav")));

  r = RunCli("wav " + demo + " " + File("x.wav") + " --positions 5-99");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("the module has positions 0-17"), std::string::npos) << r.out;
  r = RunCli("wav " + demo + " " + File("x.wav") + " --positions two");
  EXPECT_NE(r.status, 0);
  // Covers both refused ranges above: neither run may leave an output file.
  EXPECT_FALSE(fs::exists(File("x.wav")));

  // Two chips: six mono channel files.
  r = RunCli("wav " + Data("cli/ts_pair.nx2") + " " + File("pair.wav") + " --split");
  ASSERT_EQ(r.status, 0) << r.out;
  for (int j = 1; j <= 6; ++j) {
    const auto b = ReadAll(File("pair(" + std::to_string(j) + ").wav"));
    ASSERT_GE(b.size(), 44u) << j;
    EXPECT_EQ(U16(b, 22), 1) << j;
  }
  // With --split the given name is only a pattern for the numbered files, and the numbering stops
  // at two chips times three channels.
  EXPECT_FALSE(fs::exists(File("pair.wav")));
  EXPECT_FALSE(fs::exists(File("pair(7).wav")));
}

// The same bytes as the engine's own dump test: four interrupts of envelope_noise.nx2.
TEST_F(CliExport, PsgDumpsAndTurboSoundNames) {
  Result r = RunCli("psg " + Data("cli/envelope_noise.nx2") + " " + File("en.psg"));
  ASSERT_EQ(r.status, 0) << r.out;
  // A 16-byte header, then one 0xFF per interrupt followed by register and value pairs. The second
  // and fourth interrupts write no registers, so their 0xFF stands alone.
  const std::vector<uint8_t> expected = {
      'P', 'S',  'G', 0x1A, 0, 0,    0,  0,    0,  0, 0,  0,    0,    0,    0, 0, 0xFF, 0,    0xA2,
      1,   0x01, 6,   6,    8, 0x1C, 11, 0x20, 12, 1, 13, 0x0E, 0xFF, 0xFF, 7, 8, 8,    0x0F, 0xFF};
  EXPECT_EQ(ReadAll(File("en.psg")), expected);

  // The upper-case extension must be recognised and replaced: the chip number goes before a
  // lower-case .psg.
  r = RunCli("psg " + Data("cli/ts_pair.nx2") + " " + File("pair.PSG"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(File("pair.1.psg")));
  EXPECT_TRUE(fs::exists(File("pair.2.psg")));
  EXPECT_FALSE(fs::exists(File("pair.PSG")));
}

// Any format the loader reads: the module compiled to PT3 exports like its text form.
TEST_F(CliExport, BinaryModulesExportToo) {
  nebrix::TLoadOptions options;
  auto loaded = nebrix::LoadTrackerModule(Data("cli/envelope_noise.nx2"), options);
  const auto compiled = nebrix::CompilePT3(*loaded.modules[0]);
  ASSERT_TRUE(compiled.Ok()) << compiled.message;
  const std::string pt3 = File("en.pt3");
  // The temporary stream closes at the end of this statement, so the image is fully on disk before
  // the program opens it.
  std::ofstream(pt3, std::ios::binary)
      .write(reinterpret_cast<const char*>(compiled.image.data()),
             static_cast<std::streamsize>(compiled.image.size()));

  Result r = RunCli("wav " + pt3 + " " + File("en.wav"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto b = ReadAll(File("en.wav"));
  ASSERT_GE(b.size(), 44u);
  // The frame count of the text module at default options, at 4 bytes per 16-bit stereo frame.
  EXPECT_EQ(U32(b, 40), 3613u * 4);
  r = RunCli("psg " + pt3 + " " + File("en.psg"));
  ASSERT_EQ(r.status, 0) << r.out;
  // More than the bare 16-byte header, so something was dumped.
  EXPECT_GT(ReadAll(File("en.psg")).size(), 16u);
}

TEST_F(CliExport, FailuresAreReported) {
  Result r = RunCli("wav " + Data("cli/missing.nx2") + " " + File("m.wav"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("File not found"), std::string::npos) << r.out;
  // A failed load must not leave an empty output file behind.
  EXPECT_FALSE(fs::exists(File("m.wav")));

  r = RunCli("wav " + Data("cli/envelope_noise.nx2") + " " + File("no/such/dir/m.wav"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Cannot create"), std::string::npos) << r.out;

  r = RunCli("wav " + Data("cli/envelope_noise.nx2") + " " + File("m.wav") + " --bits 8");
  EXPECT_NE(r.status, 0);

  r = RunCli("psg " + Data("cli/envelope_noise.nx2") + " " + File("no/dir/m.psg"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Cannot create"), std::string::npos) << r.out;
}

TEST_F(CliExport, ProgressBarOnATerminal) {
  // script runs the command on a pseudo-terminal and copies what it writes.
  if (RunShell("command -v script").status != 0) GTEST_SKIP() << "no script(1) to make a terminal";
  const std::string demo = std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";
  // The -e option passes on the exit status of the command, so the status check below is about the
  // export. The typescript goes to /dev/null, and the single quotes hold the whole command
  // together as one argument.
  const Result r = RunShell("script -qec '" + std::string(NEBRIX_CLI) + " wav " + demo + " " +
                            File("bar.wav") + " --rate 22050' /dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("[########################################] 100%"), std::string::npos)
      << r.out;
  // Redraws overwrite each other on a screen but all stay in the captured text, so an early bar
  // with its first cells still empty can be found beside the full one.
  EXPECT_NE(r.out.find("[....."), std::string::npos) << r.out;
}

TEST_F(CliExport, Help) {
  for (const char* cmd : {"wav --help", "psg --help"}) {
    const Result r = RunCli(cmd);
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << r.out;
  }
}

}  // namespace
