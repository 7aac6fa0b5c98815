#pragma once
// The protocol's vocabulary: frame layout, frame types, command codes and
// what the flasher sends and waits for with each command.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qz::flash {

inline constexpr std::uint8_t FRAME_MAGIC0 = 0xA5;
inline constexpr std::uint8_t FRAME_MAGIC1 = 0x0F;
inline constexpr std::uint8_t FRAME_END = 0xFF;
inline constexpr std::size_t FRAME_HEADER_SIZE = 7;   // magic, length, type, cmd, flag
inline constexpr std::size_t FRAME_TRAILER_SIZE = 3;  // crc, end
inline constexpr std::size_t FRAME_OVERHEAD = FRAME_HEADER_SIZE + FRAME_TRAILER_SIZE;
// Largest payload accepted from the device.
inline constexpr std::size_t FRAME_MAX_PAYLOAD = 1024;
inline constexpr std::size_t FRAME_RECEIVE_BUFFER = FRAME_MAX_PAYLOAD + FRAME_OVERHEAD;  // 1034
// Largest payload the flasher sends: a data answer (offset + 1024 bytes).
inline constexpr std::size_t FRAME_MAX_SENT_PAYLOAD = FRAME_MAX_PAYLOAD + 4;

inline constexpr std::uint8_t FRAME_TYPE_REQUEST = 0xA0;
inline constexpr std::uint8_t FRAME_TYPE_HANDSHAKE = 0xA1;
inline constexpr std::uint8_t FRAME_TYPE_REPLY = 0xA2;

inline constexpr std::uint8_t CMD_HANDSHAKE = 0x83;
inline constexpr std::uint8_t CMD_DEVICE_READY = 0x85;
inline constexpr std::uint8_t CMD_SET_BAUDRATE = 0x0B;
inline constexpr std::uint8_t CMD_REFRESH = 0x06;
inline constexpr std::uint8_t CMD_ERASE = 0x07;
inline constexpr std::uint8_t CMD_DATA = 0x08;
inline constexpr std::uint8_t CMD_PROGRESS_TEXT = 0x11;
inline constexpr std::uint8_t CMD_DATA_DONE = 0x09;
inline constexpr std::uint8_t CMD_VERIFY_FLASH = 0x0A;
inline constexpr std::uint8_t CMD_VERIFY_SRAM = 0x8A;
inline constexpr std::uint8_t CMD_UPDATER_READY = 0x05;
inline constexpr std::uint8_t CMD_SET_FIRMWARE_VERSION = 0x12;
inline constexpr std::uint8_t CMD_PARTITION_INFO = 0x04;
inline constexpr std::uint8_t CMD_RESET = 0xA1;

// Receive budgets in milliseconds.
inline constexpr unsigned BUDGET_HANDSHAKE = 100;
inline constexpr unsigned BUDGET_SHORT = 1000;
inline constexpr unsigned BUDGET_NORMAL = 2000;
inline constexpr unsigned BUDGET_LONG = 5000;

inline constexpr std::uint32_t BAUD_BOOT = 115200;
inline constexpr std::uint32_t BAUD_FAST = 921600;
inline constexpr unsigned PAUSE_AFTER_FAST_MS = 60;
inline constexpr unsigned PAUSE_AFTER_SLOW_MS = 100;

inline constexpr std::uint8_t FIRMWARE_FORMAT_VERSION = 2;
inline constexpr std::uint32_t ERASE_UNIT = 4096;

// One row per command the flasher sends, with its frame type and flag.
struct CommandInfo {
    std::uint8_t cmd;
    const char* name;
    std::uint8_t type;
    std::uint8_t flag;
};

inline constexpr CommandInfo COMMAND_TABLE[] = {
    {CMD_HANDSHAKE, "CMD_HANDSHAKE", FRAME_TYPE_HANDSHAKE, 0},
    {CMD_DEVICE_READY, "CMD_DEVICE_READY", FRAME_TYPE_REQUEST, 1},
    {CMD_SET_BAUDRATE, "CMD_SET_BAUDRATE", FRAME_TYPE_REQUEST, 1},
    {CMD_REFRESH, "CMD_REFRESH", FRAME_TYPE_REQUEST, 0},
    {CMD_ERASE, "CMD_ERASE", FRAME_TYPE_REQUEST, 0},
    {CMD_DATA, "CMD_DATA", FRAME_TYPE_REPLY, 0},
    {CMD_VERIFY_FLASH, "CMD_VERIFY_FLASH", FRAME_TYPE_REQUEST, 0},
    {CMD_VERIFY_SRAM, "CMD_VERIFY_SRAM", FRAME_TYPE_REQUEST, 0},
    {CMD_UPDATER_READY, "CMD_UPDATER_READY", FRAME_TYPE_REQUEST, 1},
    {CMD_SET_FIRMWARE_VERSION, "CMD_SET_FIRMWARE_VERSION", FRAME_TYPE_REQUEST, 1},
    {CMD_PARTITION_INFO, "CMD_PARTITION_INFO", FRAME_TYPE_REQUEST, 1},
    {CMD_RESET, "CMD_RESET", FRAME_TYPE_REQUEST, 0},
};

// Commands only the device sends.
struct DeviceCommand {
    std::uint8_t cmd;
    const char* name;
};
inline constexpr DeviceCommand DEVICE_COMMAND_TABLE[] = {
    {CMD_PROGRESS_TEXT, "CMD_PROGRESS_TEXT"},
    {CMD_DATA_DONE, "CMD_DATA_DONE"},
};

constexpr std::optional<CommandInfo> command_info(std::uint8_t cmd) {
    for (const CommandInfo& c : COMMAND_TABLE)
        if (c.cmd == cmd) return c;
    return std::nullopt;
}

constexpr CommandInfo command(std::uint8_t cmd) { return *command_info(cmd); }

// The protocol's name of a command code, either side's.
constexpr std::optional<const char*> command_name_of(std::uint8_t cmd) {
    if (std::optional<CommandInfo> c = command_info(cmd)) return c->name;
    for (const DeviceCommand& c : DEVICE_COMMAND_TABLE)
        if (c.cmd == cmd) return c.name;
    return std::nullopt;
}

}  // namespace qz::flash
