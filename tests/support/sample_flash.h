#pragma once
// Flash contents for the device in tests: a partition table record at 0x2000
// as the image builder writes it (layout v2, all partitions given), with old
// user code in place.
#include <cstdint>
#include <vector>

#include "common/crc16.h"
#include "common/partition_table.h"

namespace qz::test {

inline Partitions_info_t sample_record() {
    Partitions_info_t info;
    info.ManufacturerID = 0x1234;
    info.ProductID = {0x89ABCDEF, 0x01};
    const char board[] = "demo-board";
    std::copy(board, board + sizeof board - 1, info.HWName.begin());
    info.HWVersion = 0x00010203;
    info.SWVersion = 0x00020000;
    info.BootLoaderVersion = 256;
    info.ChipName = {'Q', 'Z', '7', '5', '8', '1', 0, 0, 0};
    info.FirwareFormatVer = 2;
    info.user_code1 = {100, 0x4000, 5000, 0x1111, STATUS_USER_CODE};
    info.user_code2 = Partition_t::empty();
    // Room for 128 KiB of user code at 0x4000.
    info.asr_cmd_model = {100, 0x24000, 3000, 0x2222, STATUS_DATA};
    info.dnn_model = {100, 0x30000, 3000, 0x3333, STATUS_DATA};
    info.voice = {100, 0x40000, 3000, 0x4444, STATUS_DATA};
    info.user_file = {100, 0x48000, 3000, 0x5555, STATUS_DATA};
    info.ConsumerDataStartAddr = 0x7F0000;
    info.ConsumerDataSize = 0x10000;
    RecordBytes bytes = encode_partitions_info(info);
    info.PartitionTableChecksum = plain_checksum(bytes);
    return info;
}

// Flash bytes (the device pads them to 8 MiB with 0xFF).
inline std::vector<std::uint8_t> sample_flash(const Partitions_info_t& info = sample_record()) {
    std::vector<std::uint8_t> flash(0x50000, 0xFF);
    RecordBytes bytes = encode_partitions_info(info);
    std::copy(bytes.begin(), bytes.end(), flash.begin() + PARTITION_TABLE_FLASH_ADDRESS);
    for (std::size_t i = 0; i < 5000; ++i) flash[0x4000 + i] = static_cast<std::uint8_t>(i * 7);  // old user code
    return flash;
}

}  // namespace qz::test
