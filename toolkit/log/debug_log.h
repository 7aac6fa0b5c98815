#pragma once
// Whether DEBUG records reach any sink (only a DEBUG.log file takes them):
// the table dumps are built only then.
#include <spdlog/sinks/sink.h>

#include "toolkit/log/logger.h"

namespace qz::log {

inline bool debug_wanted() {
    static const bool wanted = [] {
        for (const auto& sink : qz::log::get().sinks())
            if (sink->should_log(spdlog::level::debug)) return true;
        return false;
    }();
    return wanted;
}

}  // namespace qz::log
