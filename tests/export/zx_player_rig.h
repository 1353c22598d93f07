// Plays compiled modules with the export's Z80 players in the emulated machine, next to the
// engine's register trace of the same PT3 data.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "export/zx_machine.h"
#include "export/zx_players.h"
#include "formats/pt3_reader.h"
#include "formats/pt3_writer.h"
#include "player/register_trace.h"

namespace nebrix::test_support {

using TFrame = std::array<uint8_t, 14>;

// The engine's trace of modules (one per chip): frames[interrupt][chip].
inline std::vector<std::vector<TFrame>> EngineTrace(const std::vector<TModule*>& modules, int loops,
                                                    long maxFrames = -1) {
  std::ostringstream out;
  TRegisterTraceOptions options;
  options.loops = loops;
  options.maxFrames = maxFrames;
  WriteRegisterTrace(out, modules, options);
  std::vector<std::vector<TFrame>> frames;
  std::istringstream in(out.str());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<TFrame> chips;
    std::istringstream fields(line);
    std::string f;
    TFrame frame{};
    int r = 0;
    while (fields >> f) {
      if (f == "|") continue;
      frame[r++] = static_cast<uint8_t>(std::stoul(f, nullptr, 16));
      if (r == 14) {
        chips.push_back(frame);
        r = 0;
      }
    }
    frames.push_back(chips);
  }
  return frames;
}

inline std::string FrameText(const TFrame& f) {
  std::string s;
  for (int r = 0; r < 14; ++r) {
    char buf[4];
    snprintf(buf, sizeof buf, "%02X", f[r]);
    if (r) s += ' ';
    s += buf;
  }
  return s;
}

// Compiles a module and reads the image back, the way a Spectrum would get it.
struct TCompiled {
  std::vector<uint8_t> image;
  std::unique_ptr<TModule> module;  // LoadPT3 of the image
};

inline TCompiled CompileAndReload(const TModule& source) {
  TCompiled c;
  TPT3CompileResult r = CompilePT3(source);
  EXPECT_TRUE(r.Ok()) << r.message;
  c.image = r.image;
  c.module = NewModule();
  std::unique_ptr<TModule> second;
  EXPECT_TRUE(LoadPT3(c.image.data(), c.image.size(), *c.module, second, TSettings{}));
  EXPECT_FALSE(second);
  return c;
}

// A player and its modules loaded as the export lays them out.
class PlayerRig {
 public:
  PlayerRig(std::vector<const std::vector<uint8_t>*> images, uint16_t start = 0xC000,
            uint8_t setup = 0)
      : start_(start), turbo_(images.size() > 1) {
    const TZXPlayer& player = ZXPlayer(turbo_);
    std::vector<uint8_t> code = RelocateZXPlayer(player, start);
    code[kZXSetupByte] |= setup;
    machine.Load(start, code);
    uint32_t at = start + player.CodeLength() + player.varsLength;
    for (const auto* image : images) {
      moduleAddress.push_back(static_cast<uint16_t>(at));
      machine.Load(static_cast<uint16_t>(at), *image);
      at += static_cast<uint32_t>(image->size());
    }
  }

  // INIT with the module addresses in HL (and DE); false if it did not return.
  bool Init(bool interruptsEnabled = false) {
    const uint16_t de = turbo_ ? moduleAddress[1] : 0;
    return machine.Call(start_ + kZXInitWithModule, Stack(), moduleAddress[0], de,
                        interruptsEnabled) >= 0;
  }
  // INIT at START, which finds the module after the variables itself (two chips: DE).
  bool InitDefault() {
    const uint16_t de = turbo_ ? moduleAddress[1] : 0;
    return machine.Call(start_ + kZXInit, Stack(), 0x1111, de) >= 0;
  }
  // One PLAY; returns its T-states (-1 if it did not return).
  long Play(bool interruptsEnabled = false) {
    return machine.Call(start_ + kZXPlay, Stack(), 0, 0, interruptsEnabled);
  }
  uint8_t Setup() const { return machine.memory[start_ + kZXSetupByte]; }
  uint16_t Start() const { return start_; }
  uint16_t Stack() const { return start_ >= 0x4000 ? start_ : 0xFFF0; }

  ZXMachine machine;
  std::vector<uint16_t> moduleAddress;

 private:
  uint16_t start_;
  bool turbo_;
};

struct TPlayStats {
  long frames = 0;
  long worst = 0;
  double mean = 0;
  long audible = 0;  // interrupts with an amplitude above 0 on some channel
};

// Plays the images frame by frame against the engine's trace of the reloaded modules (loops
// further passes after the first) and reports the first frame that differs.
inline TPlayStats ExpectFramesMatch(const std::vector<const TCompiled*>& modules, int loops = 1,
                                    uint16_t start = 0xC000) {
  TPlayStats stats;
  std::vector<TModule*> engine;
  std::vector<const std::vector<uint8_t>*> images;
  for (const TCompiled* m : modules) {
    engine.push_back(m->module.get());
    images.push_back(&m->image);
  }
  const auto trace = EngineTrace(engine, loops);
  EXPECT_GT(trace.size(), 0u);
  PlayerRig rig(images, start);
  EXPECT_TRUE(rig.Init());
  long total = 0;
  for (size_t k = 0; k < trace.size(); ++k) {
    const long t = rig.Play();
    if (t < 0) {
      ADD_FAILURE() << "PLAY did not return at interrupt " << k;
      return stats;
    }
    total += t;
    stats.worst = std::max(stats.worst, t);
    EXPECT_TRUE(rig.machine.problems.empty()) << rig.machine.problems.front();
    bool sounds = false;
    for (size_t c = 0; c < modules.size(); ++c) {
      TFrame got{};
      if (!rig.machine.Frame(static_cast<int>(c), got)) {
        ADD_FAILURE() << "interrupt " << k << ", chip " << c + 1
                      << ": registers 0..12 not written exactly once";
        return stats;
      }
      if (got != trace[k][c]) {
        ADD_FAILURE() << "interrupt " << k << " of " << trace.size() << ", chip " << c + 1
                      << "\n  engine: " << FrameText(trace[k][c])
                      << "\n  player: " << FrameText(got);
        return stats;
      }
      sounds = sounds || got[8] || got[9] || got[10];
    }
    stats.audible += sounds;
  }
  stats.frames = static_cast<long>(trace.size());
  stats.mean = stats.frames ? static_cast<double>(total) / stats.frames : 0;
  // The measurements of the player, per module: T-states of one PLAY call.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  printf("[ zx-play  ] %s.%s: %zu chip(s), %ld interrupts, PLAY worst %ld T, mean %.0f T\n",
         test->test_suite_name(), test->name(), modules.size(), stats.frames, stats.worst,
         stats.mean);
  return stats;
}

}  // namespace nebrix::test_support
