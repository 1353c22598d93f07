#include "player/register_trace.h"

#include <fmt/format.h>

#include "player/play_time.h"
#include "player/player.h"

namespace nebrix {

long WriteRegisterTrace(std::ostream& out, const std::vector<TModule*>& modules,
                        const TRegisterTraceOptions& options) {
  const int chips = static_cast<int>(modules.size() < 3 ? modules.size() : 3);
  if (chips == 0) return 0;
  Player player;
  for (int chip = chips; chip >= 1; --chip) {
    TModule* m = modules[chip - 1];
    player.SelectChip(m, chip);
    player.ResetChip(true);
    player.SetDelay(m->Speed);
    player.SetPosition(0);
  }

  // A module whose positions never end (a position naming an absent pattern never moves on)
  // would trace forever: stop after the longest pass the time values allow for, plus one
  // longest possible pattern.
  long cap = options.maxFrames;
  if (cap < 0) cap = (ModuleLength(*modules[0]) + 1) * (options.loops + 1) + 256L * 255;

  int ends = 0;
  long frames = 0;
  std::string line;
  while (frames < cap) {
    for (int chip = 1; chip <= chips; ++chip) {
      player.SelectChip(modules[chip - 1], chip);
      int r = player.PlayModule();
      if (chip == 1 && r == kPlayPositionsEnd) ++ends;
    }
    if (ends > options.loops) break;
    line.clear();
    for (int chip = 1; chip <= chips; ++chip) {
      if (chip > 1) line += " | ";
      TRegisters& regs = player.Registers[chip];
      const auto bytes = regs.Bytes();
      for (int r = 0; r < 14; ++r) {
        if (r) line += ' ';
        line += fmt::format("{:02X}", bytes[r]);
      }
      regs.EnvShape = kNoNewShape;
    }
    line += '\n';
    out << line;
    ++frames;
  }
  return frames;
}

}  // namespace nebrix
