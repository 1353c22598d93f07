// nebrix-cli end to end: the register trace format, info, convert and failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;
};

Result RunCli(const std::string& args) {
  const std::string cmd = std::string(NEBRIX_CLI) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

std::string Data(const std::string& name) {
  return std::string(NEBRIX_TEST_DATA) + "/" + name;
}

// Channel A plays C-4 (period 418 = 0x1A2). Line 0 sets envelope shape 14 with period 0x120 and
// noise base 5; its sample has tone, noise (+1) and envelope at amplitude 12. Line 1 plays a
// tone-only sample at 15 with the envelope off; the noise shift of the last noise tick stays.
const char* const kEnvelopeNoisePass[] = {
    "A2 01 00 00 00 00 06 00 1C 00 00 20 01 0E",
    "A2 01 00 00 00 00 06 00 1C 00 00 20 01 FF",
    "A2 01 00 00 00 00 01 08 0F 00 00 20 01 FF",
    "A2 01 00 00 00 00 01 08 0F 00 00 20 01 FF",
};

TEST(CliRegs, TraceStopsWhereThePositionsRunOut) {
  Result r = RunCli("regs " + Data("cli/envelope_noise.nx2"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string expected;
  for (const char* line : kEnvelopeNoisePass) expected += std::string(line) + "\n";
  EXPECT_EQ(r.out, expected);

  // One more pass: the loop replays line 0, which sets the shape again.
  r = RunCli("regs " + Data("cli/envelope_noise.nx2") + " --loops 1");
  EXPECT_EQ(r.out, expected + expected);

  r = RunCli("regs " + Data("cli/envelope_noise.nx2") + " --frames 1");
  EXPECT_EQ(r.out, std::string(kEnvelopeNoisePass[0]) + "\n");
}

TEST(CliRegs, TurboSoundChipsSideBySide) {
  // Chip 2 plays A-4 (249 = 0xF9) on channel B at amplitude 8, restarting its one-line pattern
  // every interrupt; the trace follows chip 1's two lines at speed 2.
  Result r = RunCli("regs " + Data("cli/ts_pair.nx2"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    const std::string shape = n == 0 ? "00" : "FF";
    EXPECT_EQ(line, "A2 01 00 00 00 00 00 08 0F 00 00 00 00 " + shape +
                        " | 00 00 F9 00 00 00 00 10 00 08 00 00 00 " + shape);
    ++n;
  }
  EXPECT_EQ(n, 4);
}

TEST(CliInfo, DemoSong) {
  Result r = RunCli(std::string("info ") + NEBRIX_RESOURCES + "/demosongs/nebrix-demo.nx2");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Title:           Night Bus to Nebrix"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Positions:       18"), std::string::npos);
  EXPECT_NE(r.out.find("Loop position:   2"), std::string::npos);

  r = RunCli("info " + Data("cli/ts_pair.nx2"));
  EXPECT_NE(r.out.find("Module 2 of 2"), std::string::npos) << r.out;
  // Two lines at speed 2: 4 interrupts of 48.828 Hz.
  EXPECT_NE(r.out.find("Length:          4 interrupts (0:00)"), std::string::npos) << r.out;
}

TEST(CliConvert, RoundTripIsByteIdenticalAndFailuresAreReported) {
  const std::string out = ::testing::TempDir() + "converted.nx2";
  const std::string demo = std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";
  Result r = RunCli("convert " + demo + " " + out);
  ASSERT_EQ(r.status, 0) << r.out;
  auto slurp = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(slurp(out), slurp(demo));

  const std::string pair = ::testing::TempDir() + "pair.nx2";
  ASSERT_EQ(RunCli("convert " + Data("cli/ts_pair.nx2") + " " + pair).status, 0);
  EXPECT_NE(RunCli("info " + pair).out.find("Module 2 of 2"), std::string::npos);

  r = RunCli("info " + Data("cli/missing.nx2"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("File not found: \""), std::string::npos) << r.out;

  const std::string bad = ::testing::TempDir() + "bad.nx2";
  std::ofstream(bad) << "Title=x\n[Module]\n";
  r = RunCli("regs " + bad);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Module not found (line: 1)"), std::string::npos) << r.out;
}

TEST(CliConvert, ToPT3AndBackPlaysTheSame) {
  const std::string demo = std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";
  const std::string pt3 = ::testing::TempDir() + "demo.pt3";
  ASSERT_EQ(RunCli("convert " + demo + " " + pt3).status, 0);
  Result fromText = RunCli("regs " + demo);
  Result fromPT3 = RunCli("--ts-import no regs " + pt3);
  ASSERT_EQ(fromPT3.status, 0) << fromPT3.out;
  EXPECT_EQ(fromPT3.out, fromText.out);
  EXPECT_NE(RunCli("info " + pt3).out.find("Positions:       18"), std::string::npos);

  Result bad = RunCli("convert " + demo + " " + ::testing::TempDir() + "x.wav");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("the output must be .nx2 or .pt3"), std::string::npos) << bad.out;
}

TEST(CliFxm, ParametersFromTheCommandLine) {
  // A plain FXM file (load address 0x8000): channel A repeats a 6-tick note, B and C rest; no
  // loop is proposed for it, so the ticks must be given.
  const std::string fxm = ::testing::TempDir() + "song.fxm";
  {
    const unsigned char bytes[] = {0,    0,    0,    0,    0x00, 0x80, 0x06, 0x80, 0x0E, 0x80, 0x13,
                                   0x80, 0x86, 0x18, 0x80, 0x30, 6,    0x80, 0x09, 0x80, 0x00, 0x00,
                                   0x80, 0x0E, 0x80, 0x00, 0x00, 0x80, 0x13, 0x80, 0x0F, 0x00};
    std::ofstream(fxm, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  Result r = RunCli("info " + fxm);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("--fxm-ticks"), std::string::npos) << r.out;

  r = RunCli("--fxm-ticks 96 info " + fxm);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Speed:           6"), std::string::npos) << r.out;  // the note's ticks
  EXPECT_NE(r.out.find("Length:          96 interrupts"), std::string::npos) << r.out;
  r = RunCli("--fxm-ticks 96 --fxm-tempo 3 info " + fxm);
  EXPECT_NE(r.out.find("Speed:           3"), std::string::npos) << r.out;
  r = RunCli("--fxm-ticks 96 --fxm-tempo 0 info " + fxm);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("invalid conversion parameters"), std::string::npos) << r.out;
}

TEST(CliHelp, EveryCommandHasHelp) {
  for (const char* cmd : {"--help", "info --help", "regs --help", "convert --help"}) {
    Result r = RunCli(cmd);
    EXPECT_EQ(r.status, 0) << cmd;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << cmd << r.out;
  }
}

}  // namespace
