#pragma once
// The device's own copy of the protocol's vocabulary: command codes, frame
// types, what type and flag each host command must carry, line speeds. It is
// kept apart from the flasher's copy on purpose, so that a wrong row cannot
// be agreed by both sides; a test compares the two.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qz::device {

inline constexpr std::uint8_t TYPE_REQUEST = 0xA0;
inline constexpr std::uint8_t TYPE_HANDSHAKE = 0xA1;
inline constexpr std::uint8_t TYPE_REPLY = 0xA2;

inline constexpr std::uint8_t HANDSHAKE = 0x83;
inline constexpr std::uint8_t DEVICE_READY = 0x85;
inline constexpr std::uint8_t SET_BAUDRATE = 0x0B;
inline constexpr std::uint8_t REFRESH = 0x06;
inline constexpr std::uint8_t ERASE = 0x07;
inline constexpr std::uint8_t DATA = 0x08;
inline constexpr std::uint8_t PROGRESS_TEXT = 0x11;
inline constexpr std::uint8_t DATA_DONE = 0x09;
inline constexpr std::uint8_t VERIFY_FLASH = 0x0A;
inline constexpr std::uint8_t VERIFY_SRAM = 0x8A;
inline constexpr std::uint8_t UPDATER_READY = 0x05;
inline constexpr std::uint8_t SET_FIRMWARE_VERSION = 0x12;
inline constexpr std::uint8_t PARTITION_INFO = 0x04;
inline constexpr std::uint8_t RESET = 0xA1;

inline constexpr std::uint32_t LINE_SLOW = 115200;
inline constexpr std::uint32_t LINE_FAST = 921600;
inline constexpr std::uint8_t FORMAT_VERSION = 2;
inline constexpr std::uint32_t ERASE_BLOCK = 4096;
inline constexpr std::size_t MAX_DATA_PIECE = 1024;   // data bytes per answer
inline constexpr std::size_t MAX_HOST_PAYLOAD = 1028;  // offset + data

// A command the host sends, with the frame type and flag it must carry.
struct HostCommand {
    std::uint8_t cmd;
    const char* name;
    std::uint8_t type;
    std::uint8_t flag;
};

inline constexpr HostCommand HOST_COMMANDS[] = {
    {HANDSHAKE, "CMD_HANDSHAKE", TYPE_HANDSHAKE, 0},
    {DEVICE_READY, "CMD_DEVICE_READY", TYPE_REQUEST, 1},
    {SET_BAUDRATE, "CMD_SET_BAUDRATE", TYPE_REQUEST, 1},
    {REFRESH, "CMD_REFRESH", TYPE_REQUEST, 0},
    {ERASE, "CMD_ERASE", TYPE_REQUEST, 0},
    {DATA, "CMD_DATA", TYPE_REPLY, 0},
    {VERIFY_FLASH, "CMD_VERIFY_FLASH", TYPE_REQUEST, 0},
    {VERIFY_SRAM, "CMD_VERIFY_SRAM", TYPE_REQUEST, 0},
    {UPDATER_READY, "CMD_UPDATER_READY", TYPE_REQUEST, 1},
    {SET_FIRMWARE_VERSION, "CMD_SET_FIRMWARE_VERSION", TYPE_REQUEST, 1},
    {PARTITION_INFO, "CMD_PARTITION_INFO", TYPE_REQUEST, 1},
    {RESET, "CMD_RESET", TYPE_REQUEST, 0},
};

constexpr std::optional<HostCommand> host_command(std::uint8_t cmd) {
    for (const HostCommand& c : HOST_COMMANDS)
        if (c.cmd == cmd) return c;
    return std::nullopt;
}

}  // namespace qz::device
