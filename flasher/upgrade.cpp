#include "flasher/upgrade.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/crc16.h"
#include "common/le.h"
#include "flasher/frame.h"
#include "flasher/messages.h"
#include "flasher/protocol.h"
#include "flasher/transfer.h"

namespace qz::flash {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void send(ByteChannel& channel, Console& console, std::uint8_t cmd, const std::uint8_t* payload = nullptr,
          std::uint16_t length = 0) {
    const CommandInfo info = command(cmd);
    frame_t f = frame_build(info.type, cmd, info.flag, payload, length);
    frame_send(channel, console, f);
}

// Receives with `budget` until a frame with `cmd` arrives (and, when given, of
// type `type`); other frames are discarded. Empty when a receive ends with nothing.
std::optional<frame_t> wait_for(ByteChannel& channel, std::uint8_t cmd, unsigned budget,
                                std::optional<std::uint8_t> type = std::nullopt) {
    for (;;) {
        std::optional<frame_t> f = frame_receive(channel, budget);
        if (!f) return std::nullopt;
        if (f->cmd == cmd && (!type || f->type == *type)) return f;
    }
}

std::int64_t file_length(std::FILE* f) {
#if defined(_WIN32)
    if (_fseeki64(f, 0, SEEK_END) != 0) return 0;
    return _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return 0;
    return ftello(f);
#endif
}

std::uint16_t file_crc(ContentSource& source, std::uint32_t length) {
    std::vector<std::uint8_t> piece(4096);
    std::uint16_t crc = 0;
    for (std::uint64_t offset = 0; offset < length; offset += piece.size()) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - offset));
        std::size_t got = source.read_at(offset, piece.data(), want);
        crc = crc16_xmodem(piece.data(), std::min(got, want), crc);
    }
    return crc;
}

int reset_device(ByteChannel& link, Console& console) {
    console.print("%s", MSG_RESETTING);
    send(link, console, CMD_RESET);
    std::optional<frame_t> f = frame_receive(link, BUDGET_NORMAL);
    if (f && f->cmd == CMD_RESET) {
        console.print("%s", MSG_RESET_OK);
        return 0;
    }
    console.print("%s", MSG_RESET_FAILED);
    return 12;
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

}  // namespace

int check_ready(ByteChannel& channel, Console& console, std::uint8_t cmd) {
    send(channel, console, cmd);
    return wait_for(channel, cmd, BUDGET_NORMAL) ? 0 : 1;
}

int request_baudrate(ByteChannel& channel, Console& console) {
    std::uint8_t payload[4];
    le::put_u32(payload, BAUD_FAST);
    send(channel, console, CMD_SET_BAUDRATE, payload, sizeof payload);
    return wait_for(channel, CMD_SET_BAUDRATE, BUDGET_NORMAL) ? 0 : 1;
}

void patch_partition_record(RecordBytes& record, std::uint32_t length, std::uint16_t crc) {
    Partitions_info_t info = decode_partitions_info(record);
    info.user_code1.crc = crc;
    info.user_code1.status = STATUS_USER_CODE_UPDATED;
    info.user_code1.size = length;
    info.user_code2.status = STATUS_EMPTY;
    record = encode_partitions_info(info);
    info.PartitionTableChecksum = status_neutral_checksum(record);
    record = encode_partitions_info(info);
}

int upgrade_run(SerialLink& link, Console& console, const UpgradeConfig& config) {
    const std::uint32_t load_address = le::get_u32(config.agent.data() + AGENT_LOAD_ADDRESS_OFFSET);

    if (link.open(BAUD_BOOT) != 0) {
        console.print(MSG_PORT_OPEN_FAILED, config.port_name.c_str());
        return 1;
    }

    // Reading the table needs no user code.
    FilePtr file(config.read_table ? nullptr : std::fopen(config.code_path.c_str(), "rb"));
    FileSource code(file.get());
    std::uint32_t length = 0;
    std::uint16_t code_crc = 0;
    if (file) {
        std::int64_t len = file_length(file.get());
        length = len > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(len, UINT32_MAX)) : 0;
        console.print(MSG_CODE_FILE, static_cast<int>(length));
        code_crc = file_crc(code, length);
    } else if (!config.read_table) {
        console.print(MSG_CODE_FILE, 0);
    }
    if (!config.read_table) console.print(MSG_CODE_CRC, code_crc);
    console.print("%s", MSG_PLEASE_RESET);

    // The device answers once the user has reset it; until then, keep asking
    // (for ever, unless told how long to wait).
    const std::uint64_t wait_started = link.now_ms();
    for (;;) {
        send(link, console, CMD_HANDSHAKE);
        if (wait_for(link, CMD_HANDSHAKE, BUDGET_HANDSHAKE, FRAME_TYPE_REPLY)) break;
        if (config.wait_seconds && static_cast<double>(link.now_ms() - wait_started) >= *config.wait_seconds * 1000) {
            console.print(MSG_WAIT_GAVE_UP, format_seconds(*config.wait_seconds).c_str());
            return EXIT_WAIT_GAVE_UP;
        }
    }
    console.print("%s", MSG_START_AGENT);

    auto agent_failed = [&](const char* why) {
        console.print("%s", why);
        console.print("%s", MSG_AGENT_SEND_FAILED);
        return 3;
    };
    if (check_ready(link, console, CMD_DEVICE_READY) != 0) return agent_failed(MSG_DEVICE_NOT_READY);
    console.print("%s", MSG_DEVICE_READY);
    if (request_baudrate(link, console) != 0) return agent_failed(MSG_BAUD_FAILED_1);
    link.reopen(BAUD_FAST, PAUSE_AFTER_FAST_MS);
    if (check_ready(link, console, CMD_DEVICE_READY) != 0) return agent_failed(MSG_BAUD_FAILED_2);
    console.print("%s", MSG_BAUD_SET);
    MemorySource agent(config.agent);
    if (partition_update(link, console, TARGET_SRAM, load_address, agent,
                         static_cast<std::uint32_t>(config.agent.size())) != 0)
        return agent_failed(MSG_AGENT_LOAD_FAILED);

    link.reopen(BAUD_BOOT, PAUSE_AFTER_SLOW_MS);
    if (check_ready(link, console, CMD_UPDATER_READY) != 0) {
        console.print("%s", MSG_UPDATER_NOT_READY);
        return 4;
    }
    console.print("%s", MSG_UPDATER_READY);
    if (request_baudrate(link, console) != 0) {
        console.print("%s", MSG_CHANGE_BAUD_FAILED);
        return 5;
    }
    link.reopen(BAUD_FAST, PAUSE_AFTER_FAST_MS);
    if (check_ready(link, console, CMD_UPDATER_READY) != 0) {
        console.print("%s", MSG_CHANGE_BAUD_FAILED);
        return 6;
    }
    console.print("%s", MSG_AGENT_BAUD_SET);

    const std::uint8_t version = FIRMWARE_FORMAT_VERSION;
    send(link, console, CMD_SET_FIRMWARE_VERSION, &version, 1);
    if (!wait_for(link, CMD_SET_FIRMWARE_VERSION, BUDGET_NORMAL, FRAME_TYPE_REPLY)) {
        console.print("%s", MSG_FW_VERSION_FAILED);
        return 6;
    }
    console.print(MSG_FW_VERSION_SET, FIRMWARE_FORMAT_VERSION);

    std::unique_ptr<RecordBytes> record(new (std::nothrow) RecordBytes{});
    if (!record) {
        console.print("%s", MSG_MALLOC_FAILED);
        return 7;
    }
    console.print("%s", MSG_NEWLINE);

    send(link, console, CMD_PARTITION_INFO);
    std::optional<frame_t> reply;
    for (;;) {
        reply = frame_receive(link, BUDGET_SHORT);
        if (!reply) break;
        if (reply->cmd == CMD_PROGRESS_TEXT) {
            console.print(MSG_FIRMWARE_CRC_CHECK, reply->payload_text().c_str());
            continue;
        }
        if (reply->cmd == CMD_PARTITION_INFO || reply->type == FRAME_TYPE_REPLY) break;
    }
    // A reply too short to hold the record is as good as none.
    if (!reply || reply->payload.size() < PARTITION_REPLY_PREFIX + PARTITIONS_INFO_SIZE) {
        console.print("%s", MSG_TABLE_READ_FAILED);
        return 8;
    }
    std::copy_n(reply->payload.begin() + PARTITION_REPLY_PREFIX, PARTITIONS_INFO_SIZE, record->begin());
    reply.reset();

    const Partitions_info_t info = decode_partitions_info(*record);
    console.print(MSG_TABLE_READ, info.user_code1.address, static_cast<int>(info.user_code1.size),
                  static_cast<int>(info.user_code1.crc), info.user_code1.status);
    if (config.read_table) {
        if (config.show_table) config.show_table(*record);
        return reset_device(link, console);
    }
    if (status_neutral_checksum(*record) != info.PartitionTableChecksum) {
        console.print("%s", MSG_TABLE_CHECKSUM_FAILED);
        return 8;
    }

    patch_partition_record(*record, length, code_crc);
    console.print("%s", MSG_START_UPGRADE);
    console.print("%s", MSG_UPGRADE_TABLE);
    MemorySource table(*record);
    int r = partition_update(link, console, TARGET_FLASH, PARTITION_TABLE_FLASH_ADDRESS, table,
                             static_cast<std::uint32_t>(PARTITIONS_INFO_SIZE));
    if (r != 0) {
        console.print("%s", MSG_TABLE_WRITE_FAILED);
        return r;
    }
    if (partition_update(link, console, TARGET_FLASH, info.user_code1.address, code, length) != 0) {
        console.print("%s", MSG_USER_CODE_FAILED);
        return 11;
    }

    return reset_device(link, console);
}

}  // namespace qz::flash
