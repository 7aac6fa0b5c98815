/*
 * Formats the trace's lines and gets them into the file through two layers of buffering. A
 * TraceWriter builds lines in its own string and passes them to the shared TraceFile when the
 * string reaches its limit, on flush, or on destruction. TraceFile locks around each write, so
 * writers on different threads can share it. The writer's own string has no lock, so calls on one
 * writer must not overlap. The TraceFile must outlive its writers, because their destructors still
 * append to it.
 */
#include "flasher/trace.h"

#include <cerrno>
#include <cstring>

#include "common/file_content.h"

namespace qz::flash {

namespace {

constexpr std::size_t kPayloadShown = 64;
constexpr std::size_t kBufferLimit = 64 * 1024;

}  // namespace

std::unique_ptr<TraceFile> TraceFile::create(const std::string& path, std::string& error) {
    std::FILE* f = open_stdio_file(path, "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // setvbuf must come before any other operation on the stream. Passing null leaves the 1 MiB
    // buffer to the C library.
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    return std::unique_ptr<TraceFile>(new TraceFile(f));
}

TraceFile::~TraceFile() { std::fclose(file_); }

void TraceFile::append(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
}

void TraceFile::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(file_);
}

// The suffix depends on `total`, not on the span's size: A5 0F 00 with limit 2 and total 3 gives
// "A5 0F ... (3 bytes)".
std::string hex_bytes(std::span<const std::uint8_t> bytes, std::size_t limit, std::size_t total) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    const std::size_t n = std::min(bytes.size(), limit);
    out.reserve(n * 3 + 24);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    if (total > n) out += " ... (" + std::to_string(total) + " bytes)";
    return out;
}

TraceWriter::TraceWriter(TraceFile& file, std::string prefix, bool whole_payloads)
    : file_(file), prefix_(std::move(prefix)), whole_payloads_(whole_payloads) {
    buffer_.reserve(kBufferLimit + 8192);
}

TraceWriter::~TraceWriter() { flush(); }

void TraceWriter::flush() {
    if (buffer_.empty()) return;
    file_.append(buffer_);
    buffer_.clear();
}

void TraceWriter::line_start(double ms, char direction) {
    char head[40];
    std::snprintf(head, sizeof head, "%11.3f  %c  ", ms, direction);
    buffer_ += prefix_;
    buffer_ += head;
}

void TraceWriter::line_end() {
    buffer_ += '\n';
    // Checked only after the newline, so a flush from here hands over whole lines and writers
    // sharing the file cannot split each other's.
    if (buffer_.size() >= kBufferLimit) flush();
}

void TraceWriter::frame(double ms, Direction dir, const DecodedFrame& f) {
    line_start(ms, dir == Direction::sent ? '>' : '<');
    char fields[48];
    std::snprintf(fields, sizeof fields, "%02X/%u  ", f.type, f.flag);
    buffer_ += fields;
    buffer_ += command_name(f.cmd);
    buffer_ += "  len " + std::to_string(f.payload.size());
    buffer_ += f.good ? "  crc ok" : "  crc BAD";
    if (!f.payload.empty()) {
        buffer_ += "  ";
        buffer_ += hex_bytes(f.payload, whole_payloads_ ? f.payload.size() : kPayloadShown, f.payload.size());
    }
    line_end();
}

void TraceWriter::skipped(double ms, Direction dir, std::span<const std::uint8_t> shown, std::size_t count) {
    line_start(ms, dir == Direction::sent ? '>' : '<');
    buffer_ += "skipped " + std::to_string(count) + (count == 1 ? " byte  " : " bytes  ");
    // `shown` may hold fewer bytes than were skipped; passing `count` as the total makes the
    // suffix give the real number.
    buffer_ += hex_bytes(shown, whole_payloads_ ? shown.size() : kPayloadShown, count);
    line_end();
}

void TraceWriter::event(double ms, std::string_view text) {
    line_start(ms, '-');
    buffer_ += text;
    line_end();
}

}  // namespace qz::flash
