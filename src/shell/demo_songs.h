// The "Open Demosong" menu: the built-in demo songs in their fixed order, grouped by the number
// their names begin with, and the writing out of missing demo song files.
#pragma once

#include <string>
#include <vector>

namespace nebrix {

struct TDemoMenuEntry {
  bool separator = false;
  std::string caption;  // the file name
  std::string path;     // the file in the demo songs folder (the item's hint)
};

// One item per name, with a separator before a name whose leading number ("12_..." gives 12)
// differs from the number before it; a name without a number keeps the previous number.
std::vector<TDemoMenuEntry> UnpackDemosongs(const std::vector<std::string>& names,
                                            const std::string& demoFolder);

}  // namespace nebrix
