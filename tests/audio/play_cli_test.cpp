// nebrix-cli play and devices against a private sound server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/pulse_server.h"

namespace {

using namespace std::chrono_literals;

// The outcome of one command-line run: its exit code, or -1 if it did not exit normally, and
// everything it printed.
struct Result {
  int status;
  std::string out;
};

// Runs through the shell with stderr merged into stdout, so tests can compare error messages as
// well. The arguments are pasted in unquoted, so a path with spaces would be split.
Result RunCli(const std::string& args) {
  const std::string cmd = std::string(NEBRIX_CLI) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  // The output is read to its end first, since a child blocked on a full pipe would never exit and
  // pclose waits for it.
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Positions 0 and 1 (patterns 0 and 1) of two lines each at speed 4: 16 interrupts at 50 Hz.
std::string ShortSongFile(const std::string& dir) {
  const std::string path = dir + "/short.nx2";
  std::ofstream f(path);
  f << "[Module]\nSpeed=4\nIntFreq=50000\nPlayOrder=0,1\n[Ornament1]\nL0\n[Sample1]\nT.. +000_ "
       "+00_ F_ L\n"
       "[Pattern0]\n....|..|C-4 1F.F ....|--- .... ....|--- .... ....\n"
       "....|..|D-4 1F.E ....|--- .... ....|--- .... ....\n"
       "[Pattern1]\n....|..|E-4 1F.D ....|--- .... ....|--- .... ....\n"
       "....|..|F-4 1F.C ....|--- .... ....|--- .... ....\n";
  // Leaving the function closes the stream, so the text is on disk before the caller starts the
  // player.
  return path;
}

TEST(CliPlay, PlaysToTheEndShowingEachLineAsHeard) {
  NEBRIX_START_SOUND_SERVER(server);
  const std::string file = ShortSongFile(server->Dir());
  Result r = RunCli("play " + file + " --buffers 2 --buffer-ms 20");
  ASSERT_EQ(r.status, 0) << r.out;
  // Lines start every 4 interrupts of 20 ms, at 0, 80, 160 and 240 ms of 320, and tenths are cut
  // off, not rounded: 80 ms shows as 0.0.
  EXPECT_EQ(r.out,
            "position 0  pattern 0  line 0  0:00.0 / 0:00.3\n"
            "position 0  pattern 0  line 1  0:00.0 / 0:00.3\n"
            "position 1  pattern 1  line 0  0:00.1 / 0:00.3\n"
            "position 1  pattern 1  line 1  0:00.2 / 0:00.3\n");

  // From a position and line; a place past the end is refused.
  r = RunCli("play " + file + " --position 1 --line 1");
  ASSERT_EQ(r.status, 0) << r.out;
  // The time counts from the start of the song: this line begins at interrupt 12, or 240 ms.
  EXPECT_EQ(r.out, "position 1  pattern 1  line 1  0:00.2 / 0:00.3\n");
  r = RunCli("play " + file + " --position 2");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "nebrix-cli: Position 2 is past the end (2 positions).\n");
}

TEST(CliPlay, InterruptStopsALoopingPlayCleanly) {
  NEBRIX_START_SOUND_SERVER(server);
  const std::string file = ShortSongFile(server->Dir());
  const std::string out = server->Dir() + "/out.txt";
  const auto started = nebrix::test_support::SteadyClock::now();
  // With --preserve-status, timeout returns the player's own exit status instead of 124, so a 0
  // below means that the player itself ended normally after SIGINT.
  const std::string cmd = "timeout --preserve-status -s INT 1 " + std::string(NEBRIX_CLI) +
                          " play " + file + " --loop > " + out + " 2>&1";
  const int status = std::system(cmd.c_str());
  const auto took = nebrix::test_support::SteadyClock::now() - started;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, 2s);
  std::ifstream f(out);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // 1 s is three passes of the 0.32 s song: it went round the loop.
  EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 8) << text;
  EXPECT_EQ(text.find("nebrix-cli:"), std::string::npos) << text;
}

TEST(CliPlay, DevicesAndAMissingServer) {
  NEBRIX_START_SOUND_SERVER(server);
  Result r = RunCli("devices");
  ASSERT_EQ(r.status, 0);
  // Searching backwards from index 0 can match only at the very start, so this checks the first
  // line.
  EXPECT_EQ(r.out.rfind(" -1  System default\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n  0  "), std::string::npos) << "the server's device: " << r.out;

  server->Stop();
  // The song is written after the server stops, so the run has a file to load and fails on the
  // device.
  r = RunCli("play " + ShortSongFile(server->Dir()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "nebrix-cli: Can't play: audio device is busy or not available. Check sound "
            "settings.\n");
}

}  // namespace
