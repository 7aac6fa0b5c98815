#pragma once
// The toolkit's one logger, "log": every record goes to standard error at INFO
// and above, and to at most one log file chosen at start ("DEBUG.log" at
// DEBUG, else "INFO.log" at INFO) when such a file already exists in the
// working directory. Records are their message text alone.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <span>
#include <string>

namespace qz::log {

// Sets the logger up; called once when qzkit starts. A second call does nothing.
void setup();

// The logger (set up on first use if setup() was not called).
spdlog::logger& get();

// The byte dump form: b'\x01\xab'.
std::string trans(std::span<const std::uint8_t> bytes);

template <typename... Args>
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    get().debug(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    get().info(fmt, std::forward<Args>(args)...);
}
template <typename... Args>
void error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
    get().error(fmt, std::forward<Args>(args)...);
}

}  // namespace qz::log
