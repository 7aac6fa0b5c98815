#include "toolkit/log/logger.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace qz::log {
namespace {

std::shared_ptr<spdlog::logger>& instance() {
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

spdlog::level::level_enum level_of(Level level) {
    switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

}  // namespace

void setup() {
    auto& logger = instance();
    if (logger) return;
    std::vector<spdlog::sink_ptr> sinks;
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_level(spdlog::level::info);
    sinks.push_back(console);

    // A log file is only ever reused, never created.
    std::error_code ec;
    const char* file_name = nullptr;
    auto file_level = spdlog::level::info;
    if (std::filesystem::exists("DEBUG.log", ec)) {
        file_name = "DEBUG.log";
        file_level = spdlog::level::debug;
    } else if (std::filesystem::exists("INFO.log", ec)) {
        file_name = "INFO.log";
    }
    if (file_name) {
        try {
            auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file_name, true);
            file->set_level(file_level);
            sinks.push_back(file);
        } catch (const spdlog::spdlog_ex& e) {
            std::fprintf(stderr, "cannot open log file %s: %s\n", file_name, e.what());
        }
    }

    logger = std::make_shared<spdlog::logger>("log", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::debug);
    logger->set_pattern("%v");
    logger->flush_on(spdlog::level::debug);
}

spdlog::logger& get() {
    if (!instance()) setup();
    return *instance();
}

bool takes(Level level) {
    return get().should_log(level_of(level));
}

void write(Level level, std::string_view message) {
    get().log(level_of(level), spdlog::string_view_t(message.data(), message.size()));
}

bool debug_wanted() {
    static const bool wanted = [] {
        for (const auto& sink : get().sinks())
            if (sink->should_log(spdlog::level::debug)) return true;
        return false;
    }();
    return wanted;
}

std::string trans(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(3 + bytes.size() * 4);
    out += "b'";
    for (std::uint8_t b : bytes) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    out += '\'';
    return out;
}

}  // namespace qz::log
