/*
 * Plays the device's side of a flashing session: each host frame goes through handle(), which
 * returns the bytes to send, the pauses and the line events for the caller to act on. The boot
 * code answers first; a verified SRAM transfer hands over to the agent, which writes flash. Both
 * use one Transfer: on_refresh() announces it, on_erase() clears flash for it, next_request() and
 * on_data() take turns until its size is reached, and on_verify() checks and drops it. Mistakes of
 * the host are collected in errors_, while the options inject faults at chosen points.
 */
#include "device/device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/crc16.h"
#include "common/le.h"
#include "common/partition_table.h"
#include "device/protocol.h"

namespace qz::device {

namespace {

constexpr std::uint8_t kRequestType = TYPE_REQUEST;
// A noise burst with a false frame start (A5 0F, length 3) that swallows the
// start of the real frame behind it, and stray A5 bytes.
constexpr std::uint8_t kNoise[] = {0x11, 0xA5, 0x22, 0xA5, 0x0F, 0x03, 0x00};
constexpr std::uint32_t kOddPieces[] = {1000, 24, 513, 1024, 7, 300};

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

Device::Device(std::vector<std::uint8_t> flash, DeviceOptions options)
    : flash_(std::move(flash)), options_(std::move(options)) {
    // A short image is padded with the erased value and a long one cut, so the range checks
    // against FLASH_SIZE also keep accesses inside flash_.
    flash_.resize(FLASH_SIZE, 0xFF);
}

void Device::error(const std::string& text) { errors_.push_back(text); }

// Appends one frame to out, or nothing if handle() armed losing_reply_ for this command. Only the
// first frame with that command is dropped: when the REFRESH reply is lost, the DATA request
// behind it still goes out.
void Device::send(Output& out, std::uint8_t cmd, const std::vector<std::uint8_t>& payload, std::uint8_t type,
                  std::uint8_t flag) {
    if (losing_reply_ && *losing_reply_ == cmd) {
        losing_reply_.reset();  // acted on; the reply is lost on the line
        return;
    }
    std::vector<std::uint8_t> frame = encode_frame(type, cmd, flag, payload);
    if (options_.noise) out.bytes.insert(out.bytes.end(), std::begin(kNoise), std::end(kNoise));
    if (options_.corrupt) {
        std::vector<std::uint8_t> broken = frame;
        broken[broken.size() - 3] ^= 0x5A;
        out.bytes.insert(out.bytes.end(), broken.begin(), broken.end());
    }
    out.bytes.insert(out.bytes.end(), frame.begin(), frame.end());
}

// Picks the length of the next request, never past the transfer's end: at most 96 when 4000 of
// 4096 bytes are in. big_requests wins over odd_pieces; its 2000 is what gets asked for, while
// on_data() expects at most MAX_DATA_PIECE.
std::uint32_t Device::piece_size() {
    std::uint32_t want = MAX_DATA_PIECE;
    if (options_.odd_pieces) want = kOddPieces[transfer_.piece % std::size(kOddPieces)];
    if (options_.big_requests) want = 2000;
    return std::min(want, transfer_.size - transfer_.next_offset);
}

// Moves the transfer on by one piece, or ends it with DATA_DONE once next_offset reaches size; a
// size of 0 ends at once. Resetting asks here lets on_data() tell how often a piece was requested.
void Device::next_request(Output& out) {
    Transfer& t = transfer_;
    if (t.next_offset >= t.size) {
        t.requesting = false;
        t.done = true;
        send(out, DATA_DONE, {}, kRequestType);
        return;
    }
    t.asked = piece_size();
    t.requesting = true;
    t.asks = 0;
    ++t.piece;
    // Counts new requests over all transfers; repeats go through ask() alone and do not count. A
    // lost request still leaves requesting set, so a later silence() can ask again.
    const unsigned n = ++requests_sent_;
    if (n == options_.lose_request)
        ++t.asks;  // sent, and lost on the line
    else
        ask(out);
    if (n == options_.silence_after_request) answers_to_ignore_ = options_.silence_count;
}

void Device::ask(Output& out) {
    Transfer& t = transfer_;
    ++t.asks;
    std::vector<std::uint8_t> p;
    le::append_u32(p, t.next_offset);
    le::append_u32(p, t.asked);
    send(out, DATA, p, kRequestType);
}

// Repeats the pending request with the same offset and length. Without AgentRecovery::re_ask, or
// with nothing pending, the output is empty and the device keeps quiet.
Output Device::re_ask() {
    Output out;
    if (options_.recovery == AgentRecovery::re_ask && transfer_.requesting) ask(out);
    return out;
}

Output Device::damaged() { return re_ask(); }

Output Device::silence() { return re_ask(); }

// Pins the pause to the current end of out.bytes, so its place among the send() calls decides
// which frames come before it.
void Device::busy(Output& out, std::chrono::microseconds length) {
    if (options_.flash_timing == FlashTiming::real && length.count() > 0)
        out.pauses.push_back(Pause{out.bytes.size(), length});
}

// Runs one host frame through the faults set in the options, then the checks, then the handler for
// its command. The order matters: a vanished or babbling device neither counts nor judges the
// frame, while an ignored command still has its type and flag checked.
Output Device::handle(const Frame& f) {
    Output out;
    // Unplugged: the device goes away on the N-th frame with this command, unanswered.
    if (options_.vanish_cmd && f.cmd == *options_.vanish_cmd && ++vanish_seen_ == options_.vanish_count) {
        out.vanish = true;
        return out;
    }
    if (babbling_) return out;  // deaf to the host from now on
    if (options_.babble_cmd && f.cmd == *options_.babble_cmd && ++babble_seen_ == options_.babble_count) {
        babbling_ = true;
        out.babble = true;
        return out;
    }
    // A loss armed by an earlier frame but not used up must not hit this one's reply.
    losing_reply_.reset();
    const unsigned nth = ++seen_[f.cmd];
    if (auto lose = options_.lose_reply.find(f.cmd); lose != options_.lose_reply.end() && nth == lose->second)
        losing_reply_ = f.cmd;
    std::optional<HostCommand> info = host_command(f.cmd);
    if (!info) {
        error("unknown command " + hex(f.cmd));
        return out;
    }
    if (f.type != info->type || f.flag != info->flag)
        error(std::string(info->name) + " with type " + hex(f.type) + " flag " + std::to_string(f.flag));
    if (f.cmd != DATA && options_.ignore.count(f.cmd)) return out;
    // With 2 here the first frame is answered and each one from the second on is not. Unlike the
    // two sets around it, this also covers DATA.
    if (auto from = options_.ignore_from.find(f.cmd); from != options_.ignore_from.end() && nth >= from->second)
        return out;
    if (agent_ && f.cmd != DATA && options_.agent_ignore.count(f.cmd)) return out;

    // Commands each program answers: the boot code before the agent runs, then the agent.
    static constexpr std::uint8_t kBoot[] = {HANDSHAKE, DEVICE_READY, SET_BAUDRATE, REFRESH,
                                             DATA, VERIFY_SRAM};
    static constexpr std::uint8_t kAgent[] = {UPDATER_READY, SET_BAUDRATE, SET_FIRMWARE_VERSION,
                                              PARTITION_INFO, REFRESH, ERASE, DATA,
                                              VERIFY_FLASH, RESET};
    const auto& known = agent_ ? std::span<const std::uint8_t>(kAgent) : std::span<const std::uint8_t>(kBoot);
    if (std::find(known.begin(), known.end(), f.cmd) == known.end()) {
        // A handshake while the agent runs is a host starting over: the device was reset.
        if (f.cmd == HANDSHAKE) {
            agent_ = false;
            transfer_ = Transfer{};
            // Goes one level deep at most: agent_ is now false and kBoot contains HANDSHAKE.
            return handle(f);
        }
        error(std::string(info->name) + (agent_ ? " sent to the agent" : " sent to the boot code"));
        return out;
    }

    switch (f.cmd) {
        case HANDSHAKE:
            send(out, HANDSHAKE);
            break;
        case DEVICE_READY:
        case UPDATER_READY:
            send(out, f.cmd);
            break;
        case SET_BAUDRATE: {
            // A payload of the wrong size counts as speed 0 and is refused below.
            const std::uint32_t asked = f.payload.size() == 4 ? le::get_u32(f.payload.data()) : 0;
            // The boot code knows one speed; the agent takes any up to its limit.
            if (asked == 0 || (!agent_ && asked != LINE_FAST)) {
                error("CMD_SET_BAUDRATE asks for an unsupported speed");
                break;
            }
            if (agent_ && asked > options_.max_baud) break;  // not taken: no answer
            send(out, SET_BAUDRATE);
            out.baud_after = asked;
            baud_ = asked;
            break;
        }
        case SET_FIRMWARE_VERSION:
            if (f.payload.size() != 1 || f.payload[0] != FORMAT_VERSION)
                error("CMD_SET_FIRMWARE_VERSION with an unexpected version");
            send(out, SET_FIRMWARE_VERSION, {FORMAT_VERSION});
            break;
        case PARTITION_INFO:
            on_partition_info(out);
            break;
        case REFRESH:
            on_refresh(f, out);
            break;
        case ERASE:
            on_erase(f, out);
            break;
        case DATA:
            on_data(f, out);
            break;
        case VERIFY_SRAM:
        case VERIFY_FLASH:
            on_verify(f, out);
            break;
        // Back to the boot code at the slow speed. flash_ and the counts in seen_ are kept, so
        // what was written survives and faults set by number do not start over.
        case RESET:
            send(out, RESET);
            out.reset = true;
            out.baud_after = LINE_SLOW;
            baud_ = LINE_SLOW;
            agent_ = false;
            transfer_ = Transfer{};
            ++resets_;
            break;
    }
    return out;
}

void Device::on_partition_info(Output& out) {
    std::vector<std::uint8_t> p(8, 0);
    le::put_u32(p.data(), static_cast<std::uint32_t>(FLASH_SIZE));
    const auto* record = flash_.data() + PARTITION_TABLE_FLASH_ADDRESS;
    p.insert(p.end(), record, record + PARTITIONS_INFO_SIZE);
    if (options_.bad_table_checksum) {
        // Only the copy in the reply is changed; flash_ keeps its checksum. Adding 1 always gives
        // another value, as 0xFFFF wraps to 0.
        std::uint8_t* sum = p.data() + 8 + OFFSET_CHECKSUM;
        le::put_u16(sum, static_cast<std::uint16_t>(le::get_u16(sum) + 1));
    }
    if (options_.short_table_reply) p.resize(8 + 100);
    const char text[] = "ok";
    send(out, PROGRESS_TEXT, std::vector<std::uint8_t>(text, text + sizeof text), kRequestType);
    send(out, PARTITION_INFO, p);
}

// Starts a transfer to SRAM or flash, depending on which program runs. A bad range leaves the old
// transfer_ in place and gets no reply, while an uneven size is only noted. SRAM needs no erase,
// so its first request follows the reply; flash waits for on_erase().
void Device::on_refresh(const Frame& f, Output& out) {
    if (f.payload.size() != 10) {
        error("CMD_REFRESH payload of " + std::to_string(f.payload.size()) + " bytes");
        return;
    }
    Transfer t;
    t.active = true;
    t.flash = agent_;
    t.address = le::get_u32(f.payload.data());
    t.size = le::get_u32(f.payload.data() + 4);
    t.announced_crc = le::get_u16(f.payload.data() + 8);
    if (t.size % ERASE_BLOCK != 0) error("CMD_REFRESH size " + hex(t.size) + " is not a multiple of 4096");
    if (t.flash) {
        // Subtracting instead of adding avoids a wrapped sum: 0xFFFFF000 plus 0x2000 would come to
        // 0x1000 in 32 bits. Testing the address first keeps the difference from going below zero.
        if (t.address % ERASE_BLOCK != 0 || t.address > FLASH_SIZE || t.size > FLASH_SIZE - t.address) {
            error("CMD_REFRESH range " + hex(t.address) + "+" + hex(t.size) + " outside the flash");
            return;
        }
        if (t.announced_crc != 0) error("CMD_REFRESH for flash announces CRC " + std::to_string(t.announced_crc));
    } else {
        if (t.address != options_.agent_address || t.size > SRAM_SIZE) {
            error("CMD_REFRESH for SRAM at " + hex(t.address) + " size " + hex(t.size));
            return;
        }
        // Sized to the transfer, so the pieces fit and on_verify() can take the CRC of the whole
        // vector.
        sram_.assign(t.size, 0);
    }
    // A repeated announcement of the same transfer (the answer was lost) is answered again.
    bool repeat = transfer_.active && !transfer_.requesting && !transfer_.done && transfer_.address == t.address &&
                  transfer_.size == t.size && transfer_.piece == 0;
    transfer_ = t;
    // Only a flash transfer still waiting for its erase can be a repeat, since an SRAM one is
    // requesting or done at once. It gets a reply but no second record.
    if (!repeat) transfers_.push_back(TransferRecord{t.flash, t.address, t.size, false});
    send(out, REFRESH);
    if (!t.flash) next_request(out);
}

void Device::on_erase(const Frame& f, Output& out) {
    Transfer& t = transfer_;
    if (!t.active || !t.flash || t.requesting || t.done) {
        error("CMD_ERASE without an announced flash transfer");
        return;
    }
    if (f.payload.size() != 12 || le::get_u32(f.payload.data()) != t.address ||
        le::get_u32(f.payload.data() + 4) != t.size || le::get_u32(f.payload.data() + 8) != ERASE_BLOCK) {
        error("CMD_ERASE does not match the announced range");
        return;
    }
    std::fill_n(flash_.begin() + t.address, t.size, 0xFF);
    t.erased = true;
    send(out, ERASE);
    // Erasing takes its time block by block; progress goes out now and then,
    // so that the host's wait for the first request starts again.
    const std::uint32_t blocks = t.size / ERASE_BLOCK;
    constexpr std::uint32_t kBlocksPerReport = 16;
    // For 40 blocks the steps are 16, 16 and 8, with 40% and 80% reported between them. The last
    // step leaves the loop before its text, as 100% is sent once below.
    for (std::uint32_t done = 0; done < blocks;) {
        const std::uint32_t step = std::min(kBlocksPerReport, blocks - done);
        busy(out, ERASE_TIME * step);
        done += step;
        if (done == blocks) break;
        const std::string text = std::to_string(done * 100 / blocks) + "%";
        send(out, PROGRESS_TEXT, std::vector<std::uint8_t>(text.c_str(), text.c_str() + text.size() + 1),
             kRequestType);
    }
    const char text[] = "100%";
    send(out, PROGRESS_TEXT, std::vector<std::uint8_t>(text, text + sizeof text), kRequestType);
    next_request(out);
}

void Device::on_data(const Frame& f, Output& out) {
    Transfer& t = transfer_;
    const bool sized = f.payload.size() >= 4;
    const std::uint32_t offset = sized ? le::get_u32(f.payload.data()) : 0;
    const std::uint32_t size = sized ? static_cast<std::uint32_t>(f.payload.size() - 4) : 0;
    // The host's resend of the piece taken last means it missed what the
    // agent sent after it: no fault of the host's.
    const bool resend = sized && t.taken_offset && offset == *t.taken_offset && size == t.taken_size;
    if (!t.requesting) {
        if (!(t.done && resend)) {
            error("CMD_DATA answer without a pending request");
        } else if (options_.recovery == AgentRecovery::re_ask) {
            send(out, DATA_DONE, {}, kRequestType);  // the end of the data phase went missing
        }
        return;
    }
    if (answers_to_ignore_ > 0) {
        --answers_to_ignore_;
        return;  // as if it was lost on the line
    }
    // asked never exceeds what is left of the transfer, so neither write below can run past its
    // range.
    std::uint32_t expect = std::min<std::uint32_t>(t.asked, MAX_DATA_PIECE);
    if (options_.careless_agent && sized) {
        expect = std::min(expect, size);  // whatever came, written where it asked
    } else if (!sized || offset != t.next_offset || size != expect) {
        if (!resend)
            error("CMD_DATA answer for offset " + (sized ? hex(offset) : "?") + " with " + std::to_string(size) +
                  " bytes; asked " + hex(t.next_offset) + " with " + std::to_string(expect));
        // Asked twice for the last piece, the agent gets it twice: the second
        // copy needs no new request, the first one's is on its way.
        if (!resend || t.taken_asks == 1) out = re_ask();
        // Nothing was stored: next_offset and the CRC stay as they were, so the same piece is
        // still pending.
        return;
    }
    const std::uint8_t* data = f.payload.data() + 4;
    if (t.flash) {
        // An unerased 0x0F given 0x5A ends as 0x0A, which the CRC of the stored bytes in
        // on_verify() can then show.
        if (!t.erased) error("data written to flash that was not erased");
        // Programming flash can only clear bits.
        for (std::uint32_t i = 0; i < expect; ++i) flash_[t.address + t.next_offset + i] &= data[i];
        busy(out, PAGE_PROGRAM_TIME * ((expect + FLASH_PAGE - 1) / FLASH_PAGE));
    } else {
        std::copy_n(data, expect, sram_.begin() + t.next_offset);
    }
    t.crc = crc16_xmodem(data, expect, t.crc);
    // These are set before next_offset moves on and next_request() clears asks, or a resend could
    // not be recognised.
    t.taken_offset = t.next_offset;
    t.taken_size = expect;
    t.taken_asks = t.asks;
    t.next_offset += expect;
    next_request(out);
}

// Tells whether fail_verify_partition means the range at this address: "bootloader" is address 0,
// "0x10000" is 65536, and other names are looked up in the table now in flash_, so one written
// earlier in the session counts. An unknown name or an empty entry matches nothing.
bool Device::fails_by_name(std::uint32_t address) const {
    const std::string& name = options_.fail_verify_partition;
    if (name == "bootloader") return address == 0;
    if (name.rfind("0x", 0) == 0) return std::strtoul(name.c_str(), nullptr, 16) == address;
    const Partitions_info_t info =
        decode_partitions_info(std::span<const std::uint8_t, PARTITIONS_INFO_SIZE>(
            flash_.data() + PARTITION_TABLE_FLASH_ADDRESS, PARTITIONS_INFO_SIZE));
    for (std::size_t i = 0; i < PARTITION_COUNT; ++i)
        if (PARTITION_NAMES[i] == name && !is_empty(*info.partitions()[i])) return info.partitions()[i]->address == address;
    return false;
}

// Answers 1 or 0 for the finished transfer, then forgets it either way, so a failed check needs a
// new REFRESH. The real checks run first, and the configured faults can only turn a pass into a
// failure.
void Device::on_verify(const Frame& f, Output& out) {
    Transfer& t = transfer_;
    const bool flash = f.cmd == VERIFY_FLASH;
    bool ok = t.active && t.done && t.flash == flash;
    if (!ok) error(std::string(flash ? "CMD_VERIFY_FLASH" : "CMD_VERIFY_SRAM") + " before the data phase ended");
    if (ok && flash) {
        if (f.payload.size() != 10 || le::get_u32(f.payload.data()) != t.address ||
            le::get_u32(f.payload.data() + 4) != t.size) {
            error("CMD_VERIFY_FLASH does not match the announced range");
            ok = false;
        } else {
            // t.crc covers the bytes as received, stored those read back from flash_. A claim that
            // differs from the first is noted, but only the second decides the reply.
            const std::uint16_t claimed = le::get_u16(f.payload.data() + 8);
            const std::uint16_t stored = crc16_xmodem(flash_.data() + t.address, t.size);
            if (claimed != t.crc) error("CMD_VERIFY_FLASH CRC " + std::to_string(claimed) + " differs from the data sent (" + std::to_string(t.crc) + ")");
            ok = claimed == stored;
        }
    } else if (ok) {
        const std::uint16_t stored = crc16_xmodem(sram_);
        if (stored != t.announced_crc) error("agent CRC differs from the announced CRC");
        // The size test comes first, so the address is not read from a shorter image. A wrong
        // address is noted but does not fail the check.
        if (sram_.size() < 272 || le::get_u32(sram_.data() + AGENT_LOAD_ADDRESS_OFFSET) != t.address)
            error("agent's load address does not match the address it was loaded at");
        ok = stored == t.announced_crc;
    }
    VerifyFault here = !flash ? VerifyFault::sram
                              : (t.address == PARTITION_TABLE_FLASH_ADDRESS ? VerifyFault::table : VerifyFault::user);
    if (options_.fail_verify == here) ok = false;
    if (flash && !options_.fail_verify_partition.empty() && fails_by_name(t.address)) ok = false;
    // on_refresh() added the last record for this very transfer, so back() is the one to mark.
    if (ok && !transfers_.empty()) transfers_.back().verified = true;
    send(out, f.cmd, {static_cast<std::uint8_t>(ok ? 1 : 0)});
    if (ok && !flash) {
        agent_ = true;  // the boot code starts the agent, which listens at 115200
        out.baud_after = LINE_SLOW;
        baud_ = LINE_SLOW;
    }
    t = Transfer{};
}

}  // namespace qz::device
