// The information block that `nebrix-cli info` prints for each module.
#pragma once

#include <ostream>

#include "model/module.h"

namespace nebrix::cli {

void WriteModuleInfo(std::ostream& out, const TModule& module);

}  // namespace nebrix::cli
