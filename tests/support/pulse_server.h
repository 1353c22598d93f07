// A private PulseAudio server with a null sink for the sound tests, and a recorder of what the
// sink plays (its monitor). Each test process starts its own server in a fresh runtime folder and
// points its own sound clients at it, so tests may record, stop or kill their server without
// disturbing each other.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nebrix::test_support {

using SteadyClock = std::chrono::steady_clock;

inline constexpr int kSinkRate = 48000;
inline constexpr int kSinkChannels = 2;

// Runs a program (searched on PATH) with this process's environment; returns its pid or -1.
// stdoutFd, when not -1, becomes the child's standard output; its other output goes nowhere.
inline pid_t SpawnProgram(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1.
inline int RunProgram(const std::vector<std::string>& args) {
  const pid_t pid = SpawnProgram(args);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Alive and not a zombie waiting for whoever adopted it to reap it.
inline bool ProcessAlive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t paren = line.rfind(')');
  return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

class TPulseServer {
 public:
  // Starts the daemon and points this process at it (call before any sound client starts).
  // Null, with the reason in `why`, when it cannot start.
  static std::unique_ptr<TPulseServer> Start(std::string& why) {
    std::unique_ptr<TPulseServer> server(new TPulseServer);
    char folder[] = "/tmp/nebrix-pulse-XXXXXX";
    if (!mkdtemp(folder)) {
      why = "cannot create a runtime folder for the sound server";
      return nullptr;
    }
    server->dir_ = folder;
    chmod(folder, 0700);
    {
      // A client must never start a server of its own when this one is gone.
      std::ofstream conf(server->dir_ + "/client.conf");
      conf << "autospawn = no\n";
    }
    setenv("XDG_RUNTIME_DIR", server->dir_.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + server->dir_ + "/pulse/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", (server->dir_ + "/client.conf").c_str(), 1);
    if (!getenv("HOME")) setenv("HOME", server->dir_.c_str(), 1);
    if (!server->Launch(why)) return nullptr;
    return server;
  }

  ~TPulseServer() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Kills the daemon at once, as a device that is unplugged.
  void Kill() {
    if (ProcessAlive(pid_)) kill(pid_, SIGKILL);
    WaitGone();
  }
  // Ends the daemon in the ordinary way.
  void Stop() {
    if (ProcessAlive(pid_)) kill(pid_, SIGTERM);
    WaitGone();
  }
  // Starts it again in the same folder. A killed server may linger as a zombie until whoever
  // adopted it reaps it, and its pid file would make the new one believe it is still running.
  bool Restart(std::string& why) {
    std::error_code ignored;
    std::filesystem::remove(dir_ + "/pulse/pid", ignored);
    return Launch(why);
  }

  bool Running() const { return ProcessAlive(pid_); }
  const std::string& Dir() const { return dir_; }

 private:
  TPulseServer() = default;

  bool Launch(std::string& why) {
    const std::string log = "--log-target=file:" + dir_ + "/pulse.log";
    // norewinds: a freshly created null sink otherwise stalls its first stream for about two
    // seconds. A server whose test died without stopping it ends itself once idle for 10 s.
    const int r = RunProgram({"pulseaudio", "--daemonize=yes", "--exit-idle-time=10",
                              "--disallow-exit", "-n", "--load=module-native-protocol-unix",
                              "--load=module-null-sink sink_name=nullsink rate=48000 norewinds=1",
                              "--load=module-always-sink", log});
    if (r != 0) {
      why = r < 0 ? "pulseaudio is not installed (Debian packages pulseaudio, pulseaudio-utils)"
                  : "pulseaudio did not start (see " + dir_ + "/pulse.log)";
      return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (RunProgram({"pactl", "info"}) != 0) {
      if (SteadyClock::now() > deadline) {
        why = "the sound server did not answer within 10 s";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream pidFile(dir_ + "/pulse/pid");
    pidFile >> pid_;
    if (!ProcessAlive(pid_)) {
      why = "the sound server wrote no process id";
      return false;
    }
    return true;
  }

  void WaitGone() {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(3);
    while (ProcessAlive(pid_) && SteadyClock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ProcessAlive(pid_)) kill(pid_, SIGKILL);
    while (ProcessAlive(pid_)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_ = -1;
  }

  std::string dir_;
  pid_t pid_ = -1;
};

// Records the null sink's monitor (16-bit stereo at 48 kHz) from the moment it starts, with the
// time each block arrived.
class TSinkRecorder {
 public:
  ~TSinkRecorder() { Stop(); }

  // Returns once audio is flowing; false with the reason in `why`.
  bool Start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) {
      why = "no pipe for the recorder";
      return false;
    }
    pid_ = SpawnProgram({"parec", "-d", "nullsink.monitor", "--raw", "--format=s16le",
                         "--rate=48000", "--channels=2", "--latency-msec=2"},
                        fds[1]);
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      why = "parec is not installed (Debian package pulseaudio-utils)";
      return false;
    }
    fd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
    if (!WaitForFrames(1, std::chrono::seconds(5))) {
      why = "the sink monitor delivered nothing within 5 s";
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  size_t Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size() / kSinkChannels;
  }
  // Interleaved left/right samples recorded so far.
  std::vector<int16_t> Samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  bool WaitForFrames(size_t frames, SteadyClock::duration timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return grew_.wait_for(lock, timeout, [&] {
      return samples_.size() / kSinkChannels >= frames || ended_;
    }) && samples_.size() / kSinkChannels >= frames;
  }
  // When frame `frame` was at the sink: the arrival of its block, less the frames after it in
  // the block. The recorder's own delay makes this a little late, never early.
  SteadyClock::time_point TimeOf(size_t frame) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Block& b : blocks_) {
      if (frame < b.EndFrame) {
        const auto after = std::chrono::microseconds((b.EndFrame - frame) * 1000000 / kSinkRate);
        return b.Arrived - after;
      }
    }
    return blocks_.empty() ? SteadyClock::now() : blocks_.back().Arrived;
  }

 private:
  struct Block {
    size_t EndFrame;
    SteadyClock::time_point Arrived;
  };

  void Read() {
    std::vector<char> buf(1 << 16);
    std::string carry;
    while (true) {
      const ssize_t n = read(fd_, buf.data(), buf.size());
      const auto now = SteadyClock::now();
      if (n <= 0) break;
      carry.append(buf.data(), static_cast<size_t>(n));
      const size_t whole = carry.size() / (2 * kSinkChannels) * (2 * kSinkChannels);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t old = samples_.size();
        samples_.resize(old + whole / 2);
        std::memcpy(samples_.data() + old, carry.data(), whole);
        blocks_.push_back({samples_.size() / kSinkChannels, now});
      }
      carry.erase(0, whole);
      grew_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    grew_.notify_all();
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable grew_;
  std::vector<int16_t> samples_;
  std::vector<Block> blocks_;
  bool ended_ = false;
};

// Whether a test that needs the sound server must fail (in CI) or may be skipped.
inline bool SoundServerRequired() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

}  // namespace nebrix::test_support

// Starts a private sound server into `var` (a std::unique_ptr<TPulseServer>), or ends the test:
// failed in CI, skipped elsewhere, with the reason.
#define NEBRIX_START_SOUND_SERVER(var)                                                    \
  std::string var##Why;                                                                   \
  auto var = ::nebrix::test_support::TPulseServer::Start(var##Why);                            \
  if (!var) {                                                                             \
    if (::nebrix::test_support::SoundServerRequired()) FAIL() << "sound server: " << var##Why; \
    GTEST_SKIP() << "no sound server: " << var##Why;                                      \
  }
