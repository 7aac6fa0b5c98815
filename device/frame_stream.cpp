/*
 * Cuts the incoming byte stream into checked frames and builds outgoing ones in the same layout.
 * Bytes gathered by feed() stay in held_ until next() has judged them, one frame per call, so a
 * caller has to repeat next() until it yields nothing. A frame is ten bytes longer than its
 * payload, and its CRC covers type, command, flag and payload.
 */
#include "device/frame_stream.h"

#include <algorithm>

#include "common/crc16.h"
#include "common/le.h"

namespace qz::device {

namespace {
constexpr std::uint8_t kMagic0 = 0xA5, kMagic1 = 0x0F, kEnd = 0xFF;
constexpr std::size_t kOverhead = 10;
}  // namespace

void FrameStream::feed(std::span<const std::uint8_t> bytes) { held_.insert(held_.end(), bytes.begin(), bytes.end()); }

std::optional<Frame> FrameStream::next() {
    std::size_t start = 0;
    std::optional<Frame> result;
    while (start + 4 <= held_.size()) {
        const std::uint8_t* p = held_.data() + start;
        const std::size_t length = le::get_u16(p + 2);
        if (p[0] != kMagic0 || p[1] != kMagic1 || length > max_payload_) {
            ++start;
            ++rejected_;
            continue;
        }
        // A start whose length field is false also waits here, until that many bytes have come or
        // discard() is called.
        if (held_.size() - start < length + kOverhead) break;  // wait for the rest
        std::span<const std::uint8_t> body(p + 4, length + 3);
        if (p[length + 9] == kEnd && crc16_xmodem(body) == le::get_u16(p + 7 + length)) {
            Frame f;
            f.type = p[4];
            f.cmd = p[5];
            f.flag = p[6];
            f.payload.assign(p + 7, p + 7 + length);
            start += length + kOverhead;
            result = std::move(f);
            break;
        }
        // Skips only the two start bytes, not the claimed length, so that a real frame swallowed
        // by a false header is still found.
        ++bad_frames_;
        start += 2;
        rejected_ += 2;
    }
    // Fewer than four bytes left over cannot be judged yet; keep them.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(start));
    return result;
}

std::vector<std::uint8_t> encode_frame(std::uint8_t type, std::uint8_t cmd, std::uint8_t flag,
                                       const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + kOverhead);
    out.push_back(kMagic0);
    out.push_back(kMagic1);
    le::append_u16(out, static_cast<std::uint16_t>(payload.size()));
    out.push_back(type);
    out.push_back(cmd);
    out.push_back(flag);
    out.insert(out.end(), payload.begin(), payload.end());
    le::append_u16(out, crc16_xmodem(std::span<const std::uint8_t>(out).subspan(4)));
    out.push_back(kEnd);
    return out;
}

}  // namespace qz::device
