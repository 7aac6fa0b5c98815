#pragma once
// Watching what crosses the line without touching the protocol code: a
// serial link wrapped around the real one sees every write, read, open and
// close, decodes the frames in both directions and tells observers (the
// trace, the timings). The frame code and the transfer report what only they
// know (a receive that ended empty, a resend) through the channel's notes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/byte_channel.h"

namespace qz::flash {

enum class Direction { sent, received };

struct DecodedFrame {
    std::uint8_t type = 0;
    std::uint8_t cmd = 0;
    std::uint8_t flag = 0;
    std::span<const std::uint8_t> payload;
    bool good = true;  // CRC and end byte right
};

// The protocol's name of a command code ("CMD_HANDSHAKE"), or "0x5C" for others.
std::string command_name(std::uint8_t cmd);

// Finds frames in a byte stream arriving in any pieces by the flasher's own
// rule (frame_scan.h): bytes that start nothing are reported as skipped; a
// candidate with a wrong CRC or end byte is reported as a bad frame and the
// search goes on at the byte after its start; once the line is quiet, an
// incomplete candidate no longer hides a good frame after it.
class FrameDecoder {
public:
    struct Sink {
        virtual ~Sink() = default;
        virtual void frame(const DecodedFrame& frame) = 0;
        // `count` bytes skipped; `shown` holds the first of them.
        virtual void skipped(std::span<const std::uint8_t> shown, std::size_t count) = 0;
    };
    explicit FrameDecoder(std::size_t max_payload) : max_payload_(max_payload) {}
    void feed(std::span<const std::uint8_t> bytes, Sink& sink);
    // A read found the line quiet.
    void quiet(Sink& sink);
    // Reports what is held as skipped and starts afresh (a receive gave up on it).
    void drop(Sink& sink);
    std::size_t held() const { return held_.size(); }

private:
    void scan(Sink& sink, bool line_quiet);
    void skip(std::span<const std::uint8_t> bytes);
    void skip_up_to(std::size_t pos);
    void report_skipped(Sink& sink);

    std::size_t max_payload_;
    std::vector<std::uint8_t> held_;
    // Bytes at the front of `held_` already told (as a frame or skipped).
    std::size_t accounted_ = 0;
    // Skipped bytes are told in one piece, before the next frame or on a drop.
    std::vector<std::uint8_t> skipped_;
    std::size_t skipped_count_ = 0;
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    // Milliseconds since the link was made.
    virtual void frame(double ms, Direction dir, const DecodedFrame& frame) { (void)ms, (void)dir, (void)frame; }
    virtual void skipped(double ms, Direction dir, std::span<const std::uint8_t> shown, std::size_t count) {
        (void)ms, (void)dir, (void)shown, (void)count;
    }
    // "open /dev/ttyUSB0 at 115200 baud", "close", "receive ended empty after 100 ms", ...
    virtual void event(double ms, std::string_view text) { (void)ms, (void)text; }
};

class MonitoredLink final : public SerialLink {
public:
    MonitoredLink(SerialLink& inner, std::string port_name, std::vector<LineObserver*> observers);

    int open(std::uint32_t baud) override;
    void close() override;
    void change_speed(std::uint32_t baud) override;
    void pause(unsigned milliseconds) override;
    bool is_open() const override { return inner_.is_open(); }
    std::uint64_t now_ms() override { return inner_.now_ms(); }
    std::string error_words(int error) const override { return inner_.error_words(error); }
    std::string error_line(int error) const override { return inner_.error_line(error); }
    void note_receive_empty(unsigned budget_ms) override;
    void note_receive_damaged(unsigned quiet_ms) override;
    void note_resend(std::uint32_t offset, std::uint32_t count) override;
    void note_receive_cut(std::uint64_t ms) override;

    double elapsed_ms() const;

protected:
    IoResult write_bytes(const std::uint8_t* data, std::size_t size) override;
    IoResult read_bytes(std::uint8_t* buffer, std::size_t size) override;

private:
    void note_lost(const IoResult& r);

    struct Side final : FrameDecoder::Sink {
        Side(MonitoredLink& link, Direction dir, std::size_t max_payload)
            : link(link), dir(dir), decoder(max_payload) {}
        void frame(const DecodedFrame& f) override;
        void skipped(std::span<const std::uint8_t> shown, std::size_t count) override;
        MonitoredLink& link;
        Direction dir;
        FrameDecoder decoder;
    };
    void event(const std::string& text);

    SerialLink& inner_;
    std::string port_name_;
    std::vector<LineObserver*> observers_;
    std::chrono::steady_clock::time_point started_;
    Side sent_;
    Side received_;
    std::uint32_t baud_ = 0;
    bool opened_before_ = false;
    bool lost_told_ = false;
};

}  // namespace qz::flash
