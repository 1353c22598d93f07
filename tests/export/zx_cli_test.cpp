// `nebrix-cli zx` end to end: the files it writes are the export's, for single modules and
// Turbo Sound sets, with the address clamp, the loop switch and its failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "export/zx_export.h"
#include "formats/module_loader.h"

namespace nebrix {
namespace {

namespace fs = std::filesystem;

// Runs the command-line tool as a separate process and compares the files it writes, byte for
// byte, with images the library builds inside the test. RunCli returns the exit status and the
// merged output; Expected repeats the load, compile and build steps in-process and must get the
// same output path as the command, because that path is an input of the compile step. Tests work
// in a temporary directory named after themselves, made before the test and removed after it.
struct TRun {
  int status;
  std::string out;
};

TRun RunCli(const std::string& args) {
  // The command passes through a shell, so callers put single quotes around paths; without them
  // the $c in song.$c would be expanded as a variable. Joining stderr to the pipe lets tests
  // search error messages in out.
  const std::string cmd = std::string(NEBRIX_CLI) + " " + args + " 2>&1 </dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // pclose waits for the shell to end and returns its wait status, from which WEXITSTATUS takes
  // the exit code.
  const int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

std::string Data(const std::string& name) {
  return std::string(NEBRIX_TEST_DATA) + "/" + name;
}

std::vector<uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so a missing output shows up as a mismatch
  // in the comparison.
  return {std::istreambuf_iterator<char>(in), {}};
}

class ZXCli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("nebrix_zx_cli_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What the export writes for the file's modules, the way the command prepares them.
  std::vector<uint8_t> Expected(const std::string& in, const fs::path& out, TZXFormat format,
                                uint16_t start, bool noLoop) {
    TLoadedModules set = LoadTrackerModule(in, TLoadOptions{});
    // The second pointer is null unless the loader returned a pair, so a single-module file is
    // compiled for one chip.
    TZXExportInput input = CompileZXModules(
        *set.modules[0], set.modules.size() > 1 ? set.modules[1].get() : nullptr, out.string());
    TZXExportOptions options;
    options.format = format;
    options.start = start;
    options.disableLoop = noLoop;
    return BuildZXFile(input, options);
  }

  fs::path dir_;
};

TEST_F(ZXCli, WritesEachFormat) {
  struct Case {
    const char* format;
    TZXFormat code;
    const char* file;
  } cases[] = {{"hobeta", TZXFormat::kHobeta, "song.$c"},
               {"hobeta-bare", TZXFormat::kHobetaBare, "song.$m"},
               {"ay", TZXFormat::kAY, "song.ay"},
               {"scl", TZXFormat::kSCL, "song.scl"},
               {"tap", TZXFormat::kTAP, "song.tap"}};
  for (const char* module : {"envelope_noise.nx2", "ts_pair.nx2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(module) + " " + c.format);
      const fs::path out = dir_ / c.file;
      const TRun r = RunCli("zx '" + Data(std::string("cli/") + module) + "' '" + out.string() +
                            "' --format " + c.format);
      ASSERT_EQ(r.status, 0) << r.out;
      // The command got no --address here, so this also fixes 0xC000 as its default.
      EXPECT_EQ(ReadFile(out),
                Expected(Data(std::string("cli/") + module), out, c.code, 0xC000, false));
    }
  }
  // The pair exports two chips: the AY file names the second module's address.
  const auto ay = ReadFile(dir_ / "song.ay");
  // The outer loop ends with ts_pair.nx2, whose run overwrote song.ay. The word at 32 is zero for
  // a single chip.
  EXPECT_NE(ay[32] | ay[33], 0);
}

TEST_F(ZXCli, AddressNoLoopAndTheClamp) {
  const std::string in = Data("cli/envelope_noise.nx2");
  const fs::path out = dir_ / "x.$c";
  TRun r =
      RunCli("zx '" + in + "' '" + out.string() + "' --format hobeta --address 0x8123 --no-loop");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(out), Expected(in, out, TZXFormat::kHobeta, 0x8123, true));
  // 17 skips the Hobeta header, so the index lands in the player code.
  EXPECT_EQ(ReadFile(out)[17 + kZXSetupByte] & 1, 1);

  r = RunCli("zx '" + in + "' '" + out.string() + "' --format hobeta --address 65000");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto f = ReadFile(out);
  // Bytes 9-10 hold the start and 11-12 the body length, low byte first. 65000 leaves 536 bytes
  // below 65536, so the start drops until the body ends exactly at the top of memory.
  const int body = f[11] | f[12] << 8;
  const int start = f[9] | f[10] << 8;
  EXPECT_EQ(start, 65536 - body);
  EXPECT_NE(r.out.find("Compile address lowered to"), std::string::npos) << r.out;
  EXPECT_EQ(f, Expected(in, out, TZXFormat::kHobeta, static_cast<uint16_t>(start), false));
}

TEST_F(ZXCli, Failures) {
  const std::string in = Data("cli/envelope_noise.nx2");
  const std::string out = (dir_ / "y.ay").string();
  // One past 16 bits, a negative number, digits followed by letters, and a prefix without digits:
  // a partly readable number must be refused too.
  for (const char* bad : {"0x10000", "-1", "12ab", "0x"}) {
    const TRun r = RunCli("zx '" + in + "' '" + out + "' --format ay --address " + bad);
    EXPECT_NE(r.status, 0) << bad;
    EXPECT_NE(r.out.find("compile address"), std::string::npos) << r.out;
  }
  TRun r = RunCli("zx '" + in + "' '" + out + "' --format zip");
  EXPECT_NE(r.status, 0);
  r = RunCli("zx '" + Data("cli/missing.nx2") + "' '" + out + "' --format ay");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("File not found"), std::string::npos) << r.out;
  // All the failing runs share this path, so one check at the end shows that none of them left a
  // file.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace nebrix
