/*
 * Returns argv[0] to argv[argc - 1] as strings, otherwise unchanged.
 */
#include "common/console.h"

namespace qz {

std::vector<std::string> prepare_console(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace qz
