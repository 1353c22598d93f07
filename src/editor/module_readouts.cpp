/*
 * Turns a module's speed, position and length into short texts; lengths are counted in interrupts
 * and become minutes and seconds only when the text is made.
 */
#include "editor/module_readouts.h"

#include <cstdio>
#include <string>

#include "model/note_tables.h"
#include "player/play_time.h"

namespace nebrix {

std::string SpeedBpmText(int speed, int intFreq) {
  if (speed <= 0) return std::to_string(speed);
  // Four lines of `speed` interrupts make a beat: speed 3 at 50000 gives 50000 * 60 / 12 / 1000 =
  // 250.
  int tempo = RoundHalfEven(static_cast<double>(intFreq) * 60 / (speed * 4) / 1000);
  std::string a = std::to_string(speed), b = std::to_string(tempo);
  return a + (a.size() + b.size() > 4 ? "/" : " / ") + b;
}

std::string InterruptsToTime(long interrupts, int intFreq) {
  // Part seconds are dropped: 149 interrupts at 50000 are 2.98 seconds and show as 0:02.
  long seconds = intFreq > 0 ? static_cast<long>(interrupts * 1000.0 / intFreq) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
  return buf;
}

TPositionReadouts PositionReadouts(const TModule& module, int position, int line,
                                   bool patternOfPosition) {
  if (module.Positions.Length <= 0) return {"0:0:0", "0:00 / 0:04"};
  // Beyond either end of the list the nearest position is used.
  int p = position < 0                          ? 0
          : position >= module.Positions.Length ? module.Positions.Length - 1
                                                : position;
  int speed = 0;
  long start = PositionStart(module, p, speed);
  long inPattern = patternOfPosition ? LineOffset(module, p, speed, line) : 0;
  long total = ModuleLength(module);
  long shown = start + inPattern;
  return {
      std::to_string(shown) + ":" + std::to_string(inPattern) + ":" + std::to_string(total),
      InterruptsToTime(shown, module.IntFreq) + " / " + InterruptsToTime(total, module.IntFreq)};
}

}  // namespace nebrix
