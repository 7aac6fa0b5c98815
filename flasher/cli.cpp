#include "flasher/cli.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/version.h"
#include "flasher/messages.h"
#include "flasher/port_name.h"
#include "flasher/protocol.h"
#include "flasher/serial_port.h"
#include "flasher/upgrade.h"

namespace qz::flash {

namespace {

#if defined(_WIN32)
constexpr bool kDevicePaths = false;
constexpr const char* kSuccessText = MSG_SUCCESS_TEXT_GBK;
#else
constexpr bool kDevicePaths = true;
constexpr const char* kSuccessText = MSG_SUCCESS_TEXT_UTF8;
#endif

bool ends_with_bin(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".bin"; }

// A non-empty readable file is accepted whatever its name; an empty one only
// when named *.bin. Only regular files are user code: a folder, a pipe or a
// device is refused (opening a pipe could wait for ever).
bool file_acceptable(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    long long length = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
        std::fclose(f);
        if (length > 0) return true;
    }
    return ends_with_bin(path);
}

}  // namespace

int qzflash_main(int argc, char** argv, Console& out, Console& err, std::span<const std::uint8_t> agent) {
    if (argc < 2) {
        err.print("%s", MSG_USAGE);
        return EXIT_USAGE;
    }
    const std::string path = argv[1];
    if (path == "-h" || path == "--help") {
        out.print("%s", MSG_HELP);
        return EXIT_OK;
    }
    if (path == "-V" || path == "--version") {
        out.print(MSG_VERSION, qz::PROJECT_VERSION);
        return EXIT_OK;
    }
    if (path.size() > MAX_PATH_CHARS) {
        out.print(MSG_PATH_TOO_LONG, path.c_str());
        return EXIT_REFUSED;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        out.print("%s", MSG_NO_FILE);
        return EXIT_REFUSED;
    }
    if (!file_acceptable(path)) {
        out.print("%s", MSG_WRONG_FILE);
        return EXIT_REFUSED;
    }

    const bool configured = argc >= 3;
    const PortName port = make_port_name(configured ? std::string_view(argv[2]) : DEFAULT_PORT, kDevicePaths);
    out.print(configured ? MSG_CONFIG_PORT : MSG_DEFAULT_PORT, port.name.c_str());

    SerialPort link(port.name, out);
    if (!port_name_acceptable(port) || link.open(BAUD_BOOT) != 0) {
        out.print(MSG_CANNOT_OPEN_PORT, port.name.c_str());
        return EXIT_REFUSED;
    }
    link.close();

    out.print(MSG_BANNER, BANNER_DEVICE, FIRMWARE_FORMAT_VERSION);
    const int result = upgrade_run(link, out, UpgradeConfig{port.name, path, agent});
    if (result == 0) {
        out.print("%s%s", MSG_SUCCESS_PREFIX, kSuccessText);
        return EXIT_OK;
    }
    out.print("%s", MSG_FAILED);
    return result;
}

}  // namespace qz::flash
