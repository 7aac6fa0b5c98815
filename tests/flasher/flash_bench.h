#pragma once
// The scratch folder of the flasher's end-to-end tests: flash.bin holds the
// sample flash a simulated device starts from, user.bin the user code that
// qzflash writes.
#include <cstdint>
#include <string>
#include <vector>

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
