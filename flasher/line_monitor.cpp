/*
 * Passes serial calls on to the real link and tells observers what crossed it. Bytes written and
 * read go to two separate FrameDecoders, one per direction; each reports to its Side, which adds
 * the time and direction and calls every observer. Opening, closing, speed changes and failures
 * become text events. Observers are called synchronously from within the link call, and the spans
 * they get are valid only during that call.
 */
#include "flasher/line_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "flasher/frame_scan.h"
#include "flasher/protocol.h"

namespace qz::flash {

std::string command_name(std::uint8_t cmd) {
    if (std::optional<const char*> name = command_name_of(cmd)) return *name;
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", cmd);
    return text;
}

// Keeps the first 4096 bytes of a run and counts the rest: after 5000 skipped bytes, 4096 can be
// shown and the count says 5000.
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

// Bytes before `accounted_` were already told, so a position inside them adds nothing. This
// matters after a bad frame, when the search goes back into bytes reported with it.
void FrameDecoder::skip_up_to(std::size_t pos) {
    if (pos <= accounted_) return;
    skip(std::span<const std::uint8_t>(held_.data() + accounted_, pos - accounted_));
    accounted_ = pos;
}

void FrameDecoder::scan(Sink& sink, bool line_quiet) {
    std::size_t from = 0;
    for (;;) {
        // Steps through `held_` until no complete candidate is left, then trims the front. `from`
        // is where the search resumes, `accounted_` how far bytes have been reported; after a bad
        // frame the second runs ahead of the first.
        const ScanStep step = frame_scan_step(held_, from, max_payload_, line_quiet);
        if (step.kind == ScanStep::Kind::frame || step.kind == ScanStep::Kind::bad) {
            // Skipped bytes go out before the frame, which keeps the reports in line order.
            skip_up_to(step.start);
            report_skipped(sink);
            const std::uint8_t* p = held_.data() + step.start;
            DecodedFrame f;
            f.type = p[4];
            f.cmd = p[5];
            f.flag = p[6];
            // Points into `held_`, which is trimmed below, so a sink that wants the payload later
            // must copy it.
            f.payload = std::span<const std::uint8_t>(p + FRAME_HEADER_SIZE, step.length);
            f.good = step.kind == ScanStep::Kind::frame;
            sink.frame(f);
            const std::size_t end = step.start + step.length + FRAME_OVERHEAD;
            // A good frame found inside a bad one may end before it, and the mark must not move
            // back. If a bad frame spans 10 to 40, the search resumes at 11; a frame found at 15
            // is reported with no skipped bytes before it.
            accounted_ = std::max(accounted_, end);
            from = f.good ? end : step.start + 1;
            continue;
        }
        // Keep what may still start a frame: the earliest incomplete
        // candidate, or else the last three bytes.
        std::size_t cut = std::max(from, held_.size() - std::min<std::size_t>(held_.size(), 3));
        if (step.kind == ScanStep::Kind::pending) cut = step.start;
        else if (step.pending_start) cut = *step.pending_start;
        skip_up_to(cut);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(cut));
        // Positions shift with the erased front. With 40 bytes told and a cut at 30, the first 10
        // bytes left are still marked as told.
        accounted_ -= std::min(accounted_, cut);
        return;
    }
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes, Sink& sink) {
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    scan(sink, false);
}

void FrameDecoder::quiet(Sink& sink) {
    // Fewer bytes than a frame's overhead cannot hold a whole frame, so there is nothing to look
    // for.
    if (held_.size() >= FRAME_OVERHEAD) scan(sink, true);
}

void FrameDecoder::drop(Sink& sink) {
    // Must come before the clear, as it copies the untold bytes out of `held_`.
    skip_up_to(held_.size());
    held_.clear();
    accounted_ = 0;
    report_skipped(sink);
}

// Holds the inner link by reference and the observers by pointer and owns neither, so they must
// outlive this object. The two directions have different payload limits, hence a decoder each.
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
    // Taken when the decoder completes the frame, not when its first byte arrived, and once, so
    // that all observers get the same time.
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
    // Only a successful open updates the speed, so a later "speed change from" names the last
    // speed that worked.
    if (r == 0) {
        opened_before_ = true;
        baud_ = baud;
    }
    return r;
}

void MonitoredLink::change_speed(std::uint32_t baud) {
    inner_.change_speed(baud);
    std::string text = "change " + port_name_ + " to " + std::to_string(baud) + " baud";
    if (baud != baud_) text += " (speed change from " + std::to_string(baud_) + ")";
    // The inner call returns nothing, so a failure is recognised by the port no longer being open.
    if (!inner_.is_open()) text += ": failed";
    event(text);
    if (inner_.is_open()) baud_ = baud;
}

void MonitoredLink::close() {
    // Told only for an open port, so closing twice gives one event; the inner close runs either
    // way.
    if (inner_.is_open()) event("close " + port_name_);
    inner_.close();
}

void MonitoredLink::pause(unsigned milliseconds) {
    event("pause " + std::to_string(milliseconds) + " ms");
    inner_.pause(milliseconds);
}

void MonitoredLink::note_lost(const IoResult& r) {
    // Later calls on a lost port would return the same status again; the flag keeps it to one
    // event for the life of this link.
    if (r.status != IoStatus::port_lost || lost_told_) return;
    lost_told_ = true;
    event("port lost: error " + std::to_string(r.error) + " (" + inner_.error_words(r.error) + ")");
}

IoResult MonitoredLink::write_bytes(const std::uint8_t* data, std::size_t size) {
    const IoResult r = inner_.write(data, size);
    if (r.status == IoStatus::failed) event("write failed: error " + std::to_string(r.error));
    note_lost(r);
    // Fed with all the bytes handed over, whatever the status, and after any failure event.
    sent_.decoder.feed(std::span<const std::uint8_t>(data, size), sent_);
    return r;
}

IoResult MonitoredLink::read_bytes(std::uint8_t* buffer, std::size_t size) {
    const IoResult r = inner_.read(buffer, size);
    note_lost(r);
    // A read that brought bytes is never taken as quiet, even if it also timed out. Quiet lets the
    // decoder look past an incomplete candidate.
    if (r.count > 0) received_.decoder.feed(std::span<const std::uint8_t>(buffer, std::min(r.count, size)), received_);
    else if (r.status == IoStatus::timeout) received_.decoder.quiet(received_);
    return r;
}

void MonitoredLink::note_receive_empty(unsigned budget_ms) {
    // The receiver drops whatever it held: so does the decoder.
    received_.decoder.drop(received_);
    event("receive ended empty after " + std::to_string(budget_ms) + " ms");
}

void MonitoredLink::note_receive_damaged(unsigned quiet_ms) {
    // Dropped before the event, so observers see the leftover bytes first and then why the receive
    // ended.
    received_.decoder.drop(received_);
    event("receive ended on damaged bytes, line quiet for " + std::to_string(quiet_ms) + " ms");
}

void MonitoredLink::note_receive_cut(std::uint64_t ms) {
    received_.decoder.drop(received_);
    event("receive ended at its time bound after " + std::to_string(ms) + " ms");
}

void MonitoredLink::note_resend(std::uint32_t offset, std::uint32_t count) {
    char text[80];
    std::snprintf(text, sizeof text, "resend of the answer at offset 0x%X (%u bytes)", offset, count);
    event(text);
}

}  // namespace qz::flash
