#include "player/play_time.h"

namespace nebrix {

namespace {

const TPattern* PatternOfPosition(const TModule& m, int p) {
  int n = m.Positions.Value[p];
  return n >= 0 && n < kMaxPatterns ? m.Patterns[n].get() : nullptr;
}

// The speed after line `line` of a pattern: the first command B with a non-zero parameter,
// searching channel C down to channel A, else the speed unchanged.
int SpeedAfterLine(const TPatternLine& line, int speed) {
  for (int c = 2; c >= 0; --c) {
    const TChannelLine& cell = line.Channel[c];
    if (cell.Command == 11 && cell.Parameter != 0) return cell.Parameter;
  }
  return speed;
}

// Interrupts of the first n lines of position p (all of them when n < 0).
long LinesDuration(const TModule& m, int p, int& speed, int n) {
  const TPattern* pat = PatternOfPosition(m, p);
  if (!pat) {
    int lines = n < 0 || n > kAbsentPatternLines ? kAbsentPatternLines : n;
    return static_cast<long>(lines) * speed;
  }
  int lines = n < 0 || n > pat->Length ? pat->Length : n;
  long total = 0;
  for (int l = 0; l < lines; ++l) {
    speed = SpeedAfterLine(pat->Items[l], speed);
    total += speed;
  }
  return total;
}

}  // namespace

long ModuleLength(const TModule& module) {
  int speed;
  return PositionStart(module, module.Positions.Length, speed);
}

long PositionStart(const TModule& module, int p, int& speed) {
  speed = module.Speed;
  long total = 0;
  if (p > module.Positions.Length) p = module.Positions.Length;
  for (int i = 0; i < p; ++i) total += LinesDuration(module, i, speed, -1);
  return total;
}

long LineOffset(const TModule& module, int p, int& speed, int n) {
  if (p < 0 || p >= module.Positions.Length) return 0;
  return LinesDuration(module, p, speed, n);
}

void TimeToPosition(const TModule& module, long t, int& position, int& line) {
  int speed = module.Speed;
  long total = 0;
  for (int p = 0; p < module.Positions.Length; ++p) {
    const TPattern* pat = PatternOfPosition(module, p);
    if (!pat) {
      long end = total + static_cast<long>(kAbsentPatternLines) * speed;
      if (t < end) {
        position = p;
        line = t > total ? static_cast<int>((t - total) / speed) : 0;
        return;
      }
      total = end;
      continue;
    }
    for (int l = 0; l < pat->Length; ++l) {
      if (total >= t) {
        position = p;
        line = l;
        return;
      }
      speed = SpeedAfterLine(pat->Items[l], speed);
      total += speed;
    }
  }
  position = -1;
  line = 0;
}

}  // namespace nebrix
