// The register trace: one text line per interrupt with the fourteen registers of each chip, the
// form the command-line tool prints and the regression tests compare.
#pragma once

#include <ostream>
#include <vector>

#include "model/module.h"

namespace nebrix {

struct TRegisterTraceOptions {
  long maxFrames = -1;  // stop after this many interrupts; -1 = no limit
  int loops = 0;        // further passes after the positions list first runs out
};

// Plays modules[0] on chip 1 and the others (a Turbo Sound set) on chips 2 and 3, writing one
// line per interrupt: registers 0..13 as two-digit hex, chips separated by " | ". Register 13
// shows the envelope shape on an interrupt at which one was set (the reset before the first
// interrupt sets shape 0) and FF otherwise. Tracing stops before the interrupt at which chip 1's
// positions list runs out, unless further loops are asked for. Returns the interrupts written.
long WriteRegisterTrace(std::ostream& out, const std::vector<TModule*>& modules,
                        const TRegisterTraceOptions& options);

}  // namespace nebrix
