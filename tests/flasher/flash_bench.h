#pragma once
// The scratch folder of the flasher's end-to-end tests: flash.bin holds the
// sample flash a simulated device starts from, user.bin the user code that
// qzflash writes.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/crc16.h"
#include "common/partition_table.h"
#include "flasher/transfer.h"
#include "flasher/upgrade.h"
#include "support/sample_flash.h"
#include "support/temp_dir.h"

namespace qz::test {

struct FlashBench {
    TempDir dir;
    std::vector<std::uint8_t> flash = sample_flash();
    std::vector<std::uint8_t> code;
    explicit FlashBench(std::size_t code_size = 10000) : code(pattern_bytes(code_size, 5)) {
        write_bytes(dir / "flash.bin", flash);
        write_bytes(dir / "user.bin", code);
    }
};

// The device's flash after a successful upgrade with `code`.
inline std::vector<std::uint8_t> expected_flash(std::vector<std::uint8_t> flash, const std::vector<std::uint8_t>& code) {
    flash.resize(8u * 1024 * 1024, 0xFF);
    RecordBytes record;
    std::copy_n(flash.begin() + 0x2000, record.size(), record.begin());
    const std::uint32_t address = decode_partitions_info(record).user_code1.address;
    flash::patch_partition_record(record, static_cast<std::uint32_t>(code.size()), crc16_xmodem(code));
    std::fill_n(flash.begin() + 0x2000, 0x1000, 0xFF);
    std::copy(record.begin(), record.end(), flash.begin() + 0x2000);
    std::fill_n(flash.begin() + address, flash::rounded_size(static_cast<std::uint32_t>(code.size())), 0xFF);
    std::copy(code.begin(), code.end(), flash.begin() + address);
    return flash;
}

// qzdevice's arguments for a device that starts from <dir>/flash.bin and
// saves to <dir>/<saved>, then `extra`.
inline std::vector<std::string> bench_device_args(const TempDir& dir, const std::string& saved,
                                                  const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--flash", (dir / "flash.bin").string(), "--save", (dir / saved).string(),
                                     "--time-limit", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

}  // namespace qz::test
