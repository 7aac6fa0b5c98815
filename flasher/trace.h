#pragma once
// The trace (--trace FILE): one line per event on the line, buffered so that
// a traced upgrade runs as fast as an untraced one. Several ports may share
// one trace file; each line then starts with its port.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "flasher/line_monitor.h"

namespace qz::flash {

class TraceFile {
public:
    // Empty, with `error` set, when the file cannot be created.
    static std::unique_ptr<TraceFile> create(const std::string& path, std::string& error);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    void append(std::string_view text);
    void flush();

private:
    explicit TraceFile(std::FILE* file) : file_(file) {}
    std::FILE* file_;
    std::mutex mutex_;
};

// Hex bytes "A5 0F 00"; at most `limit` of them, then "... (N bytes)".
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t limit, std::size_t total);

class TraceWriter final : public LineObserver {
public:
    // `prefix` starts every line (a port name and two spaces, or nothing).
    TraceWriter(TraceFile& file, std::string prefix, bool whole_payloads);
    ~TraceWriter() override;
    void frame(double ms, Direction dir, const DecodedFrame& frame) override;
    void skipped(double ms, Direction dir, std::span<const std::uint8_t> shown, std::size_t count) override;
    void event(double ms, std::string_view text) override;
    // Hands what is buffered to the file.
    void flush();

private:
    void line_start(double ms, char direction);
    void line_end();

    TraceFile& file_;
    std::string prefix_;
    bool whole_payloads_;
    std::string buffer_;
};

}  // namespace qz::flash
