#pragma once
// The device side of the flashing protocol, as a state machine on frames:
// the boot code (handshake, speed change, loading the upgrade agent into
// SRAM) and the agent (partition table, flash transfers, reset). It checks
// everything the host sends and can inject faults for tests.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/frame_stream.h"

namespace qz::device {

inline constexpr std::size_t FLASH_SIZE = 8u * 1024 * 1024;
inline constexpr std::uint32_t AGENT_LOAD_ADDRESS = 0x1FF7A000;
// Where the agent holds the address it expects to be loaded at.
inline constexpr std::size_t AGENT_LOAD_ADDRESS_OFFSET = 268;
inline constexpr std::size_t SRAM_SIZE = 64 * 1024;

enum class VerifyFault { none, sram, table, user };

// What the agent does when an answer to its data request does not come right.
enum class AgentRecovery {
    none,    // waits for the answer it asked for; anything else is ignored
    re_ask,  // asks again for its outstanding piece (see Device::damaged and Device::silence)
};
// The agent asks again after this long without an answer.
inline constexpr std::chrono::milliseconds RE_ASK_AFTER{1000};

// How long the flash takes to erase and program.
enum class FlashTiming {
    instant,
    real,  // a typical serial NOR flash: ERASE_TIME per 4 KiB block, PAGE_PROGRAM_TIME per 256-byte page
};
inline constexpr std::chrono::microseconds ERASE_TIME{45000};
inline constexpr std::chrono::microseconds PAGE_PROGRAM_TIME{700};
inline constexpr std::uint32_t FLASH_PAGE = 256;

struct DeviceOptions {
    std::uint32_t agent_address = AGENT_LOAD_ADDRESS;
    bool noise = false;              // noise bytes (with a false frame start) before every frame sent
    bool corrupt = false;            // a copy with a broken CRC before every frame sent
    unsigned silence_after_request = 0;  // ignore the answers to this data request (1-based; 0: off)
    unsigned silence_count = 1;          // how many of them
    unsigned lose_request = 0;           // the N-th data request is lost on its way (1-based; 0: off)
    VerifyFault fail_verify = VerifyFault::none;
    // Fail the verification of the flash transfer at this partition: a name
    // of the record ("voice", looked up in the record the flash holds at the
    // time), "bootloader" (address 0) or an address ("0x104000").
    std::string fail_verify_partition;
    bool bad_table_checksum = false;     // partition table reply with its checksum off by one
    bool short_table_reply = false;      // partition table reply cut short
    bool odd_pieces = false;             // data requests of uneven sizes
    bool big_requests = false;           // data requests for more than 1024 bytes
    std::set<std::uint8_t> ignore;       // host commands left unanswered
    std::map<std::uint8_t, unsigned> ignore_from;  // this command left unanswered from its n-th frame on (1-based)
    std::set<std::uint8_t> agent_ignore; // host commands the agent leaves unanswered (the boot code answers)
    std::optional<std::uint8_t> vanish_cmd;  // the device goes away on the vanish_count-th frame with this command
    unsigned vanish_count = 1;
    // On the babble_count-th frame with this command the device stops
    // answering and sends bytes that never make a frame, without end (a
    // board running its program at another speed).
    std::optional<std::uint8_t> babble_cmd;
    unsigned babble_count = 1;
    AgentRecovery recovery = AgentRecovery::none;
    FlashTiming flash_timing = FlashTiming::instant;
    bool careless_agent = false;  // the agent writes any answer where it asked, without checking its offset
    // The device acts on the n-th frame with this command (1-based), and its
    // reply (the frame with the same command) is lost on the way to the host.
    std::map<std::uint8_t, unsigned> lose_reply;
    // The fastest line speed the agent agrees to; it leaves requests for
    // more unanswered. The boot code knows only 921600.
    std::uint32_t max_baud = 921600;
};

// The device is busy (erasing, programming) for `length` before it sends
// bytes[at] and the rest.
struct Pause {
    std::size_t at = 0;
    std::chrono::microseconds length{0};
};

struct Output {
    std::vector<std::uint8_t> bytes;      // to send, in order
    std::vector<Pause> pauses;            // in order of `at`
    std::optional<std::uint32_t> baud_after;  // line speed once they are sent
    bool reset = false;                   // the device resets after sending them
    bool vanish = false;                  // the device goes away (unplugged) instead
    bool babble = false;                  // the device starts babbling instead (DeviceOptions::babble_cmd)
};

// Timing of one flash or SRAM transfer, for throughput reports.
struct TransferRecord {
    bool flash = false;
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    bool verified = false;
};

class Device {
public:
    Device(std::vector<std::uint8_t> flash, DeviceOptions options);

    Output handle(const Frame& frame);
    // The receiver dropped a damaged frame (bad CRC or end byte, or cut
    // short): an agent that re-asks asks again for its outstanding piece.
    Output damaged();
    // Nothing came for RE_ASK_AFTER while the agent waits for an answer: an
    // agent that re-asks asks again.
    Output silence();
    // A data request is outstanding.
    bool awaiting_answer() const { return transfer_.requesting; }

    std::uint32_t baud() const { return baud_; }
    bool agent_running() const { return agent_; }
    unsigned resets() const { return resets_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    const std::vector<std::uint8_t>& sram() const { return sram_; }
    // Protocol violations seen (each a readable line).
    const std::vector<std::string>& errors() const { return errors_; }
    const std::vector<TransferRecord>& transfers() const { return transfers_; }

private:
    struct Transfer {
        bool active = false;
        bool flash = false;
        bool erased = false;
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint16_t announced_crc = 0;
        std::uint32_t next_offset = 0;
        std::uint32_t asked = 0;   // count of the pending request
        bool requesting = false;   // a data request is pending
        bool done = false;         // data phase over
        std::uint16_t crc = 0;     // over the pieces received
        unsigned piece = 0;
        unsigned asks = 0;         // how often the pending piece was asked for
        // The piece taken last, to tell the host's resend of it from a wrong answer.
        std::optional<std::uint32_t> taken_offset;
        std::uint32_t taken_size = 0;
        unsigned taken_asks = 0;
    };

    void error(const std::string& text);
    void send(Output& out, std::uint8_t cmd, const std::vector<std::uint8_t>& payload = {},
              std::uint8_t type = 0xA2, std::uint8_t flag = 0);
    void next_request(Output& out);
    void ask(Output& out);
    Output re_ask();
    void busy(Output& out, std::chrono::microseconds length);
    std::uint32_t piece_size();

    void on_refresh(const Frame& f, Output& out);
    void on_erase(const Frame& f, Output& out);
    void on_data(const Frame& f, Output& out);
    void on_verify(const Frame& f, Output& out);
    void on_partition_info(Output& out);
    bool fails_by_name(std::uint32_t address) const;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> sram_;
    DeviceOptions options_;
    std::uint32_t baud_ = 115200;
    bool agent_ = false;
    unsigned resets_ = 0;
    unsigned requests_sent_ = 0;
    unsigned answers_to_ignore_ = 0;
    unsigned vanish_seen_ = 0;
    unsigned babble_seen_ = 0;
    bool babbling_ = false;
    std::map<std::uint8_t, unsigned> seen_;      // frames taken, by command (for lose_reply, ignore_from)
    std::optional<std::uint8_t> losing_reply_;   // the reply with this command is not sent
    Transfer transfer_;
    std::vector<std::string> errors_;
    std::vector<TransferRecord> transfers_;
};

}  // namespace qz::device
