#include "flasher/upgrade.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/agent.h"
#include "flasher/exchange.h"
#include "flasher/exit_status.h"
#include "flasher/frame.h"
#include "flasher/interrupt.h"
#include "flasher/messages.h"
#include "flasher/protocol.h"
#include "flasher/table_from.h"
#include "flasher/transfer.h"

namespace qz::flash {

namespace {

// Receives with `budget` until a frame with `cmd` arrives (and, when given, of
// type `type`); other frames are discarded. No frame when a receive ends
// without one.
Received wait_for(ByteChannel& channel, std::uint8_t cmd, unsigned budget,
                  std::optional<std::uint8_t> type = std::nullopt) {
    for (;;) {
        Received f = frame_receive(channel, budget);
        if (!f || (f->cmd == cmd && (!type || f->type == *type))) return f;
    }
}

// "0.5", "2", "1.25": seconds as the user wrote them, without trailing zeros.
std::string format_seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string s = text;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// One run of the procedure: the steps in order, each an action that returns 0
// on success or a failure (for a transfer, its result), with the lines printed
// and the exit status returned when it fails.
class Run {
public:
    Run(SerialLink& link, Console& console, const UpgradeConfig& config)
        : link_(link), console_(console), config_(config), mode_(mode_of(config)) {}

    int go();

private:
    using Action = int (Run::*)();
    // What the run does; each step belongs to some of them.
    enum Mode : unsigned {
        kCode = 1,   // the user code (and the patched table)
        kRead = 2,   // --read-table
        kImage = 4,  // --image or --partition
        kPlan = 8,   // --plan
        kAll = kCode | kRead | kImage | kPlan,
    };
    static Mode mode_of(const UpgradeConfig& config) {
        if (config.read_table) return kRead;
        if (config.image) return config.image->plan_only ? kPlan : kImage;
        return kCode;
    }
    // An exit status picked by the action's (non-zero) result.
    struct ResultStatus {
        int result;
        ExitStatus status;
    };
    struct Step {
        Action action;
        std::array<const char*, 2> failure;  // printed in order; the first may show the port name
        ExitStatus status;                   // unless `by_result` has a row for the action's result
        std::span<const ResultStatus> by_result = {};
        bool changes_device = false;   // from this step on the device's flash is changed
        bool uninterruptible = false;  // an interruption waits until the step is over
        unsigned modes = kAll;         // the runs that take the step
    };
    static const ResultStatus kTableWriteStatuses[];
    static const ResultStatus kPartitionWriteStatuses[];
    static const Step kSteps[];
    static int status_of(const Step& step, int result);

    int open_port();
    int announce_code();
    int handshake();
    int boot_ready();
    int boot_speed();
    int boot_ready_fast();
    int load_agent();
    int agent_ready();
    int agent_speed();
    int agent_ready_fast();
    int firmware_version();
    int record_memory();
    int read_table();
    int check_table();
    int check_table_from();
    int check_room();
    int make_plan();
    int write_partitions();
    int write_table();
    int write_user_code();
    int reset_device();

    int ended_by_port_or_interrupt();
    void tell(const std::string& name, const char* action, std::uint32_t bytes, std::uint64_t started_ms);

    SerialLink& link_;
    Console& console_;
    const UpgradeConfig& config_;
    const Mode mode_;
    Plan plan_;                   // --image, --partition, --plan
    std::uint64_t flash_size_ = 0;  // as the device reports it
    std::uint32_t length_ = 0;
    std::uint16_t code_crc_ = 0;
    std::unique_ptr<RecordBytes> record_;
    Partitions_info_t info_;
    bool device_changed_ = false;
    bool device_answered_ = false;  // the handshake was answered
    bool stopped_idle_ = false;     // told to stop while no device had answered
    bool table_replaced_ = false;  // the record came from --table-from
    std::string cause_;  // a line after the failed step's own: what lies behind it
};

// How the partition table's transfer failed tells which status the run ends with.
const Run::ResultStatus Run::kTableWriteStatuses[] = {
    {static_cast<int>(UpdateResult::not_announced), EXIT_TABLE_NOT_ANNOUNCED},
    {static_cast<int>(UpdateResult::not_erased), EXIT_TABLE_NOT_ERASED},
    {static_cast<int>(UpdateResult::data_failed), EXIT_TABLE_DATA_FAILED},
    {static_cast<int>(UpdateResult::not_verified), EXIT_TABLE_NOT_VERIFIED},
};

// A partition's transfer: its result, and 10 more for the user code (which
// keeps the status of a user-code run).
constexpr int USER_CODE_RESULT = 10;
const Run::ResultStatus Run::kPartitionWriteStatuses[] = {
    {static_cast<int>(UpdateResult::not_announced), EXIT_PARTITION_NOT_ANNOUNCED},
    {static_cast<int>(UpdateResult::not_erased), EXIT_PARTITION_NOT_ERASED},
    {static_cast<int>(UpdateResult::data_failed), EXIT_PARTITION_DATA_FAILED},
    {static_cast<int>(UpdateResult::not_verified), EXIT_PARTITION_NOT_VERIFIED},
    {USER_CODE_RESULT + static_cast<int>(UpdateResult::not_announced), EXIT_USER_CODE_NOT_WRITTEN},
    {USER_CODE_RESULT + static_cast<int>(UpdateResult::not_erased), EXIT_USER_CODE_NOT_WRITTEN},
    {USER_CODE_RESULT + static_cast<int>(UpdateResult::data_failed), EXIT_USER_CODE_NOT_WRITTEN},
    {USER_CODE_RESULT + static_cast<int>(UpdateResult::not_verified), EXIT_USER_CODE_NOT_WRITTEN},
};

// How many times the partition table transfer is tried again after a failure
// once its erase was sent.
constexpr int TABLE_WRITE_RETRIES = 2;

const Run::Step Run::kSteps[] = {
    {&Run::open_port, {MSG_PORT_OPEN_FAILED}, EXIT_PORT_OPEN_FAILED},
    {&Run::announce_code, {}, EXIT_DONE},
    {&Run::handshake, {}, EXIT_WAIT_GAVE_UP},
    {&Run::boot_ready, {MSG_DEVICE_NOT_READY, MSG_AGENT_SEND_FAILED}, EXIT_AGENT_NOT_LOADED},
    {&Run::boot_speed, {MSG_BAUD_FAILED_1, MSG_AGENT_SEND_FAILED}, EXIT_AGENT_NOT_LOADED},
    {&Run::boot_ready_fast, {MSG_BAUD_FAILED_2, MSG_AGENT_SEND_FAILED}, EXIT_AGENT_NOT_LOADED},
    {&Run::load_agent, {MSG_AGENT_LOAD_FAILED, MSG_AGENT_SEND_FAILED}, EXIT_AGENT_NOT_LOADED},
    {&Run::agent_ready, {MSG_UPDATER_NOT_READY}, EXIT_AGENT_NOT_ANSWERING},
    {&Run::agent_speed, {MSG_CHANGE_BAUD_FAILED}, EXIT_AGENT_SPEED_REFUSED},
    {&Run::agent_ready_fast, {MSG_CHANGE_BAUD_FAILED}, EXIT_AGENT_FAST_OR_VERSION},
    {&Run::firmware_version, {MSG_FW_VERSION_FAILED}, EXIT_AGENT_FAST_OR_VERSION},
    {&Run::record_memory, {MSG_MALLOC_FAILED}, EXIT_NO_MEMORY},
    {&Run::read_table, {MSG_TABLE_READ_FAILED}, EXIT_TABLE_NOT_READ},
    {&Run::check_table, {MSG_TABLE_CHECKSUM_FAILED}, EXIT_TABLE_NOT_READ, {}, false, false, kCode | kImage | kPlan},
    {&Run::check_table_from, {MSG_TABLE_FROM_DIFFERS}, EXIT_TABLE_NOT_READ, {}, false, false, kCode},
    {&Run::check_room, {}, EXIT_NO_ROOM, {}, false, false, kCode},
    {&Run::make_plan, {}, EXIT_NO_ROOM, {}, false, false, kImage | kPlan},
    // Partitions first and the table last: until the table is written, the
    // device's table tells a re-run what is not yet right.
    {&Run::write_partitions, {}, EXIT_PARTITION_DATA_FAILED, kPartitionWriteStatuses, true, false, kImage},
    {&Run::write_table, {MSG_TABLE_WRITE_FAILED}, EXIT_TABLE_DATA_FAILED, kTableWriteStatuses, true, true,
     kCode | kImage},
    {&Run::write_user_code, {MSG_USER_CODE_FAILED}, EXIT_USER_CODE_NOT_WRITTEN, {}, true, false, kCode},
    {&Run::reset_device, {MSG_RESET_FAILED}, EXIT_RESET_NOT_CONFIRMED, {}, true},
};

int Run::go() {
    for (const Step& step : kSteps) {
        if (!(step.modes & mode_)) continue;
        if (interrupt_requested()) return ended_by_port_or_interrupt();
        // Reading the table or planning changes nothing, the reset included.
        device_changed_ = device_changed_ || (step.changes_device && (mode_ & (kCode | kImage)));
        int result;
        {
            std::optional<InterruptHold> hold;
            if (step.uninterruptible) hold.emplace();
            result = (this->*step.action)();
        }
        if (result == 0) continue;
        if (stopped_idle_) return EXIT_INTERRUPTED;
        if (link_.lost() || interrupt_requested()) return ended_by_port_or_interrupt();
        for (const char* line : step.failure)
            if (line) console_.print(line, config_.port_name.c_str());
        if (!cause_.empty()) console_.print("%s", cause_.c_str());
        if (link_.line_health().too_bad()) console_.print("%s", line_too_bad_message(link_.line_health().figures()).c_str());
        return status_of(step, result);
    }
    return EXIT_DONE;
}

int Run::status_of(const Step& step, int result) {
    for (const ResultStatus& row : step.by_result)
        if (row.result == result) return row.status;
    return step.status;
}

// A lost port wins over an interruption: it is what ended the exchange.
int Run::ended_by_port_or_interrupt() {
    if (std::optional<int> error = link_.lost()) {
        console_.print("%s", link_.error_line(*error).c_str());
        const std::string port =
            config_.adapter.empty() ? config_.port_name : config_.port_name + " [" + config_.adapter + "]";
        console_.print(MSG_PORT_LOST, port.c_str(), link_.error_words(*error).c_str());
        return EXIT_PORT_LOST;
    }
    if (config_.quiet_when_idle && !device_answered_) return EXIT_INTERRUPTED;
    console_.print("%s", !device_changed_    ? MSG_INTERRUPTED_UNCHANGED
                         : mode_ == kImage ? MSG_INTERRUPTED_IMAGE
                                           : MSG_INTERRUPTED_INCOMPLETE);
    return EXIT_INTERRUPTED;
}

int Run::open_port() { return link_.open(BAUD_BOOT) == 0 ? 0 : 1; }

// The user code was read and checked before the port opened.
int Run::announce_code() {
    if (config_.image && config_.image->image_record) {
        const Partitions_info_t info = decode_partitions_info(*config_.image->image_record);
        unsigned partitions = 0;
        for (const Partition_t* p : info.partitions()) partitions += !is_empty(*p);
        console_.print(MSG_IMAGE_FILE, static_cast<unsigned>(config_.image->image.size()), partitions);
    } else if (config_.image) {
        for (const PartitionFile& f : config_.image->files)
            console_.print(MSG_PARTITION_FILE, std::string(PARTITION_NAMES[f.index]).c_str(), f.path.c_str(),
                           static_cast<unsigned>(f.bytes.size()), crc16_xmodem(f.bytes.data(), f.bytes.size()));
    }
    if (mode_ != kCode) {  // no user code of its own
        console_.print("%s", MSG_PLEASE_RESET);
        return 0;
    }
    length_ = static_cast<std::uint32_t>(config_.code.size());
    code_crc_ = crc16_xmodem(config_.code.data(), config_.code.size());
    console_.print(MSG_CODE_FILE, static_cast<int>(length_));
    console_.print(MSG_CODE_CRC, code_crc_);
    console_.print("%s", MSG_PLEASE_RESET);
    return 0;
}

// The device answers once the user has reset it; until then, keep asking
// (for ever, unless told how long to wait).
int Run::handshake() {
    const std::uint64_t started = link_.now_ms();
    // A station (--repeat) takes the next board only once the last one has
    // left the line: an answer before one silent round is still the old board.
    bool line_was_quiet = !config_.quiet_line_first;
    for (;;) {
        send_command(link_, console_, CMD_HANDSHAKE);
        Received f = wait_for(link_, CMD_HANDSHAKE, BUDGET_HANDSHAKE, FRAME_TYPE_REPLY);
        if (f && line_was_quiet) {
            device_answered_ = true;
            return 0;
        }
        if (!f && !f.line_up()) return 1;
        if (!f) line_was_quiet = true;
        if (stop_when_idle_requested()) {
            stopped_idle_ = true;
            return 1;
        }
        if (config_.wait_seconds && static_cast<double>(link_.now_ms() - started) >= *config_.wait_seconds * 1000) {
            console_.print(MSG_WAIT_GAVE_UP, format_seconds(*config_.wait_seconds).c_str());
            return 1;
        }
    }
}

int Run::boot_ready() {
    console_.print("%s", MSG_START_AGENT);
    if (check_ready(link_, console_, CMD_DEVICE_READY) != 0) return 1;
    console_.print("%s", MSG_DEVICE_READY);
    return 0;
}

int Run::boot_speed() { return request_baudrate(link_, console_); }

int Run::boot_ready_fast() {
    link_.reopen(BAUD_FAST, PAUSE_AFTER_FAST_MS);
    if (check_ready(link_, console_, CMD_DEVICE_READY) != 0) return 1;
    console_.print("%s", MSG_BAUD_SET);
    return 0;
}

int Run::load_agent() {
    const std::uint32_t load_address = le::get_u32(config_.agent.data() + AGENT_LOAD_ADDRESS_OFFSET);
    MemorySource agent(config_.agent);
    return static_cast<int>(partition_update(link_, console_, Target::sram, load_address, agent,
                                             static_cast<std::uint32_t>(config_.agent.size())));
}

int Run::agent_ready() {
    link_.reopen(BAUD_BOOT, PAUSE_AFTER_SLOW_MS);
    if (check_ready(link_, console_, CMD_UPDATER_READY) != 0) return 1;
    console_.print("%s", MSG_UPDATER_READY);
    return 0;
}

int Run::agent_speed() {
    if (request_baudrate(link_, console_, config_.data_baud) == 0) return 0;
    cause_ = speed_failed_message(config_.data_baud, false);
    return 1;
}

int Run::agent_ready_fast() {
    link_.reopen(config_.data_baud, PAUSE_AFTER_FAST_MS);
    if (check_ready(link_, console_, CMD_UPDATER_READY) != 0) {
        cause_ = speed_failed_message(config_.data_baud, true);
        return 1;
    }
    console_.print("%s", MSG_AGENT_BAUD_SET);
    return 0;
}

int Run::firmware_version() {
    const std::uint8_t version = FIRMWARE_FORMAT_VERSION;
    if (!request_reply(link_, console_, CMD_SET_FIRMWARE_VERSION, std::span<const std::uint8_t>(&version, 1),
                       BUDGET_NORMAL, COMMAND_RETRIES, [](const frame_t& f) {
                           return f.cmd == CMD_SET_FIRMWARE_VERSION && f.type == FRAME_TYPE_REPLY
                                      ? FrameVerdict::reply
                                      : FrameVerdict::discard;
                       }))
        return 1;
    console_.print(MSG_FW_VERSION_SET, FIRMWARE_FORMAT_VERSION);
    return 0;
}

int Run::record_memory() {
    record_.reset(new (std::nothrow) RecordBytes{});
    if (!record_) return 1;
    console_.print("%s", MSG_NEWLINE);
    return 0;
}

int Run::read_table() {
    // A late second answer to the firmware version (sent again when its
    // answer was slow) is no partition table.
    Received reply = request_reply(link_, console_, CMD_PARTITION_INFO, {}, BUDGET_SHORT, COMMAND_RETRIES,
                                   [this](const frame_t& f) {
                                       if (f.cmd == CMD_PROGRESS_TEXT) {
                                           console_.print(MSG_FIRMWARE_CRC_CHECK, f.payload_text().c_str());
                                           return FrameVerdict::progress;
                                       }
                                       if (f.cmd == CMD_SET_FIRMWARE_VERSION) return FrameVerdict::discard;
                                       return f.cmd == CMD_PARTITION_INFO || f.type == FRAME_TYPE_REPLY
                                                  ? FrameVerdict::reply
                                                  : FrameVerdict::discard;
                                   });
    // A reply too short to hold the record is as good as none.
    if (!reply || reply->payload.size() < PARTITION_REPLY_PREFIX + PARTITIONS_INFO_SIZE) return 1;
    std::copy_n(reply->payload.begin() + PARTITION_REPLY_PREFIX, PARTITIONS_INFO_SIZE, record_->begin());
    info_ = decode_partitions_info(*record_);
    flash_size_ = reported_flash_size(std::span(reply->payload).first(PARTITION_REPLY_PREFIX), *record_);
    console_.print(MSG_TABLE_READ, info_.user_code1.address, static_cast<int>(info_.user_code1.size),
                   static_cast<int>(info_.user_code1.crc), info_.user_code1.status);
    if (config_.table_read) config_.table_read(*record_);
    if (config_.read_table && config_.show_table) config_.show_table(*record_);
    return 0;
}

int Run::check_table() {
    if (record_checksum_accepted(*record_)) return 0;
    // A whole image brings its own table; a plan tells the refusal itself.
    if (config_.image && config_.image->image_record) {
        console_.print("%s", MSG_TABLE_FROM_OWN_IMAGE);
        return 0;
    }
    if (mode_ == kPlan) return 0;
    // An erased or damaged table: the one of the image given takes its place.
    if (config_.table_from) {
        console_.print("%s", MSG_TABLE_FROM_IMAGE);
        *record_ = *config_.table_from;
        info_ = decode_partitions_info(*record_);
        table_replaced_ = true;
        return 0;
    }
    if (!is_layout_v2_record(*record_)) cause_ = MSG_NO_V2_TABLE;
    return 1;
}

// A valid table on the device is never replaced by another one.
int Run::check_table_from() {
    return !config_.table_from || table_replaced_ || records_agree(*record_, *config_.table_from) ? 0 : 1;
}

// Nothing is written when the user code would run into what lies above it.
int Run::check_room() {
    const PartitionRoom room = partition_room(info_, 0);
    const std::uint64_t needed = (std::uint64_t{length_} + ERASE_UNIT - 1) / ERASE_UNIT * ERASE_UNIT;
    if (needed <= room.bytes) return 0;
    std::string overwritten = "the end of the address space";
    if (room.bounded && room.next == PARTITION_COUNT)
        overwritten = "the NV data area at " + hex(info_.ConsumerDataStartAddr);
    else if (room.bounded)
        overwritten = std::string(PARTITION_NAMES[room.next]) + " at " + hex(info_.partitions()[room.next]->address);
    console_.print(MSG_NO_ROOM, length_, static_cast<unsigned>(needed / ERASE_UNIT),
                   static_cast<unsigned long long>(room.bytes), info_.user_code1.address, overwritten.c_str());
    return 1;
}

// What is written, skipped or refused follows from the device's table and
// the image's (or the partition files); --plan stops here.
int Run::make_plan() {
    const ImageWrite& image = *config_.image;
    const DeviceState device{*record_, flash_size_};
    plan_ = image.image_record ? plan_image(device, image.image, *image.image_record, image.options)
                               : plan_partitions(device, image.files, image.options.all);
    if (mode_ == kPlan) {
        if (image.show_plan) image.show_plan(plan_);
        else console_.print("%s", plan_lines(plan_).c_str());
        return 0;
    }
    if (!plan_.refusal.empty()) {
        char text[1024];
        std::snprintf(text, sizeof text, MSG_IMAGE_REFUSED, plan_.refusal.c_str());
        cause_ = text;
        return 1;
    }
    console_.print("%s", plan_lines(plan_).c_str());
    return 0;
}

void Run::tell(const std::string& name, const char* action, std::uint32_t bytes, std::uint64_t started_ms) {
    if (config_.partition_done)
        config_.partition_done(
            PartitionOutcome{name, action, bytes, static_cast<double>(link_.now_ms() - started_ms) / 1000});
}

int Run::write_partitions() {
    console_.print("%s", MSG_START_IMAGE);
    for (const PlannedPartition& p : plan_.partitions) {
        if (p.action == PlanAction::skip) {
            console_.print(MSG_PARTITION_SKIPPED, p.name.c_str(), p.why.c_str());
            tell(p.name, "skipped", 0, link_.now_ms());
            continue;
        }
        console_.print(MSG_PARTITION_WRITE, p.name.c_str(), p.address, p.length);
        const std::uint64_t started = link_.now_ms();
        MemorySource content(p.content);
        const UpdateResult r = partition_update(link_, console_, Target::flash, p.address, content, p.length);
        tell(p.name, r == UpdateResult::done ? "written" : "failed", r == UpdateResult::done ? p.length : 0, started);
        if (r == UpdateResult::done) continue;
        static constexpr const char* kStage[] = {"", "no answer to its announcement", "its erase failed",
                                                 "its data phase failed", "its verification failed"};
        char text[512];
        if (p.user_code) std::snprintf(text, sizeof text, "%s", MSG_USER_CODE_FAILED);
        else if (p.address == 0) std::snprintf(text, sizeof text, MSG_BOOTLOADER_FAILED, kStage[static_cast<int>(r)]);
        else std::snprintf(text, sizeof text, MSG_PARTITION_FAILED, p.name.c_str(), p.address, kStage[static_cast<int>(r)]);
        cause_ = text;
        return static_cast<int>(r) + (p.user_code ? USER_CODE_RESULT : 0);
    }
    return 0;
}

int Run::write_table() {
    const std::uint64_t started = link_.now_ms();
    if (mode_ == kImage) {
        if (!plan_.write_record) {
            console_.print("%s", MSG_RECORD_SKIPPED);
            tell(RECORD_NAME, "skipped", 0, started);
            return 0;
        }
        *record_ = plan_.record;
        console_.print(MSG_RECORD_WRITE, plan_.record_why.c_str());
    } else {
        patch_partition_record(*record_, length_, code_crc_);
        if (config_.table_to_write) config_.table_to_write(*record_);
        console_.print("%s", MSG_START_UPGRADE);
        console_.print("%s", MSG_UPGRADE_TABLE);
    }
    MemorySource table(*record_);
    // Once the erase was sent, the device may be left without a table: the
    // whole transfer is tried again with the same record before giving up.
    // The status names the first failure, the cause the operator must look
    // into; each try's own failure is said in its line.
    UpdateResult r = UpdateResult::done;
    UpdateResult first = UpdateResult::done;
    bool erase_answered = false;
    for (int attempt = 0; attempt <= TABLE_WRITE_RETRIES; ++attempt) {
        if (attempt > 0) console_.print(MSG_TABLE_WRITE_AGAIN, attempt, TABLE_WRITE_RETRIES);
        r = partition_update(link_, console_, Target::flash, PARTITION_TABLE_FLASH_ADDRESS, table,
                             static_cast<std::uint32_t>(PARTITIONS_INFO_SIZE));
        if (r == UpdateResult::done) break;
        if (first == UpdateResult::done) first = r;
        erase_answered = erase_answered || r == UpdateResult::data_failed || r == UpdateResult::not_verified;
        if (link_.lost() || interrupt_requested() || link_.line_health().too_bad()) break;
        // Nothing was erased when the first announcement went unanswered.
        const bool again = r != UpdateResult::not_announced && attempt < TABLE_WRITE_RETRIES;
        if (attempt > 0 || again)
            console_.print(MSG_TABLE_TRY_FAILED, attempt + 1, TABLE_WRITE_RETRIES + 1, transfer_stage_name(r));
        if (!again) break;
    }
    // The status names the first failure, unless a later try got through.
    const UpdateResult result = r == UpdateResult::done ? r : first;
    if (result != UpdateResult::done && first != UpdateResult::not_announced)
        cause_ = table_erased_message(erase_answered);
    if (mode_ == kImage) {
        tell(RECORD_NAME, r == UpdateResult::done ? "written" : "failed",
             r == UpdateResult::done ? static_cast<std::uint32_t>(PARTITIONS_INFO_SIZE) : 0, started);
        // A whole image brings the table again: the same command is the cure.
        if (!cause_.empty() && config_.image->image_record) {
            char text[512];
            std::snprintf(text, sizeof text, MSG_IMAGE_TABLE_ERASED, erase_answered ? "is now" : "may now be");
            cause_ = text;
        }
    }
    return static_cast<int>(result);
}

int Run::write_user_code() {
    MemorySource code(config_.code);
    return static_cast<int>(partition_update(link_, console_, Target::flash, info_.user_code1.address, code, length_));
}

// Sent once: a device that did reset and whose answer was lost would take a
// second request into the user's program, which has just started on this
// UART. The wait allows for an adapter holding the answer back.
int Run::reset_device() {
    console_.print("%s", MSG_RESETTING);
    if (!request_reply(link_, console_, CMD_RESET, {}, BUDGET_NORMAL + LINE_LATENCY_ALLOWANCE_MS, 0,
                       reply_with(CMD_RESET)))
        return 1;
    console_.print("%s", MSG_RESET_OK);
    return 0;
}

}  // namespace

int check_ready(ByteChannel& channel, Console& console, std::uint8_t cmd) {
    return request_reply(channel, console, cmd, {}, BUDGET_NORMAL, COMMAND_RETRIES, reply_with(cmd)) ? 0 : 1;
}

int request_baudrate(ByteChannel& channel, Console& console, std::uint32_t baud) {
    std::uint8_t payload[4];
    le::put_u32(payload, baud);
    return request_reply(channel, console, CMD_SET_BAUDRATE, payload, BUDGET_NORMAL, COMMAND_RETRIES,
                         reply_with(CMD_SET_BAUDRATE))
               ? 0
               : 1;
}

std::string speed_failed_message(std::uint32_t baud, bool answered) {
    // The usual speeds of USB-serial adapters, fastest first.
    static constexpr std::uint32_t kSpeeds[] = {4000000, 3000000, 2000000, 1500000, 1000000,
                                                921600,  460800,  230400,  115200};
    std::uint32_t lower = baud / 2;
    for (std::uint32_t s : kSpeeds)
        if (s < baud) {
            lower = s;
            break;
        }
    char text[512];
    std::snprintf(text, sizeof text, answered ? MSG_SPEED_NOT_WORKING : MSG_SPEED_REFUSED, baud, lower);
    return text;
}

std::string line_too_bad_message(const LineFigures& figures) {
    char text[512];
    const double percent = figures.window ? 100.0 * figures.window_bad / figures.window : 0;
    std::snprintf(text, sizeof text, MSG_LINE_TOO_BAD, figures.window_bad, figures.window, percent);
    return text;
}

std::string table_erased_message(bool erase_confirmed) {
    char text[512];
    std::snprintf(text, sizeof text, MSG_TABLE_ERASED, erase_confirmed ? "is now" : "may now be");
    return text;
}

int upgrade_run(SerialLink& link, Console& console, const UpgradeConfig& config) {
    return Run(link, console, config).go();
}

}  // namespace qz::flash
