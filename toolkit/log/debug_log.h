#pragma once
#include "toolkit/log/logger.h"

namespace qz::log {

// Whether DEBUG records reach any sink (only a DEBUG.log file takes them):
// the table dumps are built only then. Decided once, on the first call.
bool debug_wanted();

}  // namespace qz::log
