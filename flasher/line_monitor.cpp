#include "flasher/line_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/protocol.h"

namespace qz::flash {

namespace {

constexpr std::uint8_t kMagic0 = 0xA5, kMagic1 = 0x0F, kEnd = 0xFF;
constexpr std::size_t kOverhead = 10;

}  // namespace

std::string command_name(std::uint8_t cmd) {
    switch (cmd) {
        case CMD_HANDSHAKE: return "CMD_HANDSHAKE";
        case CMD_DEVICE_READY: return "CMD_DEVICE_READY";
        case CMD_SET_BAUDRATE: return "CMD_SET_BAUDRATE";
        case CMD_REFRESH: return "CMD_REFRESH";
        case CMD_ERASE: return "CMD_ERASE";
        case CMD_DATA: return "CMD_DATA";
        case CMD_PROGRESS_TEXT: return "CMD_PROGRESS_TEXT";
        case CMD_DATA_DONE: return "CMD_DATA_DONE";
        case CMD_VERIFY_FLASH: return "CMD_VERIFY_FLASH";
        case CMD_VERIFY_SRAM: return "CMD_VERIFY_SRAM";
        case CMD_UPDATER_READY: return "CMD_UPDATER_READY";
        case CMD_SET_FIRMWARE_VERSION: return "CMD_SET_FIRMWARE_VERSION";
        case CMD_PARTITION_INFO: return "CMD_PARTITION_INFO";
        case CMD_RESET: return "CMD_RESET";
        default: {
            char text[8];
            std::snprintf(text, sizeof text, "0x%02X", cmd);
            return text;
        }
    }
}

void FrameDecoder::skip(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kKept = 4096;  // enough to show; the count is exact
    const std::size_t room = kKept - std::min(kKept, skipped_.size());
    skipped_.insert(skipped_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    skipped_count_ += bytes.size();
}

void FrameDecoder::report_skipped(Sink& sink) {
    if (skipped_count_ == 0) return;
    sink.skipped(skipped_, skipped_count_);
    skipped_.clear();
    skipped_count_ = 0;
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes, Sink& sink) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    std::size_t start = 0;
    std::size_t skip_from = 0;
    while (start + 4 <= held_.size()) {
        const std::uint8_t* p = held_.data() + start;
        const std::size_t length = le::get_u16(p + 2);
        if (p[0] != kMagic0 || p[1] != kMagic1 || length > max_payload_) {
            ++start;
            continue;
        }
        if (held_.size() - start < length + kOverhead) break;  // the rest is still to come
        skip(std::span<const std::uint8_t>(held_.data() + skip_from, start - skip_from));
        report_skipped(sink);
        DecodedFrame f;
        f.type = p[4];
        f.cmd = p[5];
        f.flag = p[6];
        f.payload = std::span<const std::uint8_t>(p + 7, length);
        f.good = p[length + 9] == kEnd && crc16_xmodem(p + 4, length + 3) == le::get_u16(p + 7 + length);
        sink.frame(f);
        start += f.good ? length + kOverhead : 2;
        skip_from = start;
    }
    // What lies before `start` starts no frame; from `start` on it may still.
    if (start > skip_from) skip(std::span<const std::uint8_t>(held_.data() + skip_from, start - skip_from));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start));
}

void FrameDecoder::drop(Sink& sink) {
    skip(held_);
    held_.clear();
    report_skipped(sink);
}

MonitoredLink::MonitoredLink(SerialLink& inner, std::string port_name, std::vector<LineObserver*> observers)
    : inner_(inner),
      port_name_(std::move(port_name)),
      observers_(std::move(observers)),
      started_(std::chrono::steady_clock::now()),
      sent_(*this, Direction::sent, FRAME_MAX_SENT_PAYLOAD),
      received_(*this, Direction::received, FRAME_MAX_PAYLOAD) {}

double MonitoredLink::elapsed_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
}

void MonitoredLink::event(const std::string& text) {
    const double ms = elapsed_ms();
    for (LineObserver* o : observers_) o->event(ms, text);
}

void MonitoredLink::Side::frame(const DecodedFrame& f) {
    const double ms = link.elapsed_ms();
    for (LineObserver* o : link.observers_) o->frame(ms, dir, f);
}

void MonitoredLink::Side::skipped(std::span<const std::uint8_t> shown, std::size_t count) {
    const double ms = link.elapsed_ms();
    for (LineObserver* o : link.observers_) o->skipped(ms, dir, shown, count);
}

int MonitoredLink::open(std::uint32_t baud) {
    const int r = inner_.open(baud);
    std::string text = opened_before_ ? "reopen " : "open ";
    text += port_name_ + " at " + std::to_string(baud) + " baud";
    if (opened_before_ && baud != baud_) text += " (speed change from " + std::to_string(baud_) + ")";
    if (r != 0) text += ": failed";
    event(text);
    if (r == 0) {
        opened_before_ = true;
        baud_ = baud;
    }
    return r;
}

void MonitoredLink::close() {
    if (inner_.is_open()) event("close " + port_name_);
    inner_.close();
}

void MonitoredLink::pause(unsigned milliseconds) {
    event("pause " + std::to_string(milliseconds) + " ms");
    inner_.pause(milliseconds);
}

void MonitoredLink::note_lost(const IoResult& r) {
    if (r.status != IoStatus::port_lost || lost_told_) return;
    lost_told_ = true;
    event("port lost: error " + std::to_string(r.error) + " (" + inner_.error_words(r.error) + ")");
}

IoResult MonitoredLink::write_bytes(const std::uint8_t* data, std::size_t size) {
    const IoResult r = inner_.write(data, size);
    if (r.status == IoStatus::failed) event("write failed: error " + std::to_string(r.error));
    note_lost(r);
    sent_.decoder.feed(std::span<const std::uint8_t>(data, size), sent_);
    return r;
}

IoResult MonitoredLink::read_bytes(std::uint8_t* buffer, std::size_t size) {
    const IoResult r = inner_.read(buffer, size);
    note_lost(r);
    if (r.count > 0) received_.decoder.feed(std::span<const std::uint8_t>(buffer, std::min(r.count, size)), received_);
    return r;
}

void MonitoredLink::note_receive_empty(unsigned budget_ms) {
    // The receiver drops whatever it held: so does the decoder.
    received_.decoder.drop(received_);
    event("receive ended empty after " + std::to_string(budget_ms) + " ms");
}

void MonitoredLink::note_resend(std::uint32_t offset, std::uint32_t count) {
    char text[80];
    std::snprintf(text, sizeof text, "resend of the answer at offset 0x%X (%u bytes)", offset, count);
    event(text);
}

}  // namespace qz::flash
