#pragma once
// The toolkit's one logger, "log": every record goes to standard error at INFO
// and above, and to at most one log file chosen at start ("DEBUG.log" at
// DEBUG, else "INFO.log" at INFO) when such a file already exists in the
// working directory. Records are their message text alone.
//
// The logging library itself is known only to logger.cpp: its headers take
// longer to compile than most of our files, so the files that log see fmt
// (which formats each record here) and two plain functions.
#include <fmt/format.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace spdlog {
class logger;
}

namespace qz::log {

// Sets the logger up; called once when qzkit starts. A second call does nothing.
void setup();

// The logger (set up on first use if setup() was not called).
spdlog::logger& get();

// The byte dump form: b'\x01\xab'.
std::string trans(std::span<const std::uint8_t> bytes);

enum class Level { debug, info, error };

// Whether the logger takes records of `level` (checked before a record is formatted).
bool takes(Level level);
// One record, formatted.
void write(Level level, std::string_view message);

template <typename... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
    if (takes(Level::debug)) write(Level::debug, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    if (takes(Level::info)) write(Level::info, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    if (takes(Level::error)) write(Level::error, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace qz::log
