#include "flasher/cli.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "common/version.h"
#include "flasher/exit_status.h"
#include "flasher/messages.h"
#include "flasher/port_name.h"
#include "flasher/protocol.h"
#include "flasher/serial_port.h"
#include "flasher/upgrade.h"
#include "flasher/user_file.h"

namespace qz::flash {

namespace {

#if defined(_WIN32)
constexpr const char* kSuccessText = MSG_SUCCESS_TEXT_GBK;
PortName port_name_for(std::string_view argument) { return windows_port_name(argument); }
#else
constexpr const char* kSuccessText = MSG_SUCCESS_TEXT_UTF8;
PortName port_name_for(std::string_view argument) {
    return posix_port_name(argument, [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(path, ec);
    });
}
#endif

// What the command line asked for.
struct Options {
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;  // the user-code file, then the port
};

// The options, one row each; --help lists them in this order.
struct OptionSpec {
    std::string_view short_name;
    std::string_view long_name;
    std::string_view help;
    void (*apply)(Options&);
};

constexpr OptionSpec kOptions[] = {
    {"-h", "--help", "show this help and the exit statuses, and exit", [](Options& o) { o.help = true; }},
    {"-V", "--version", "show the version of qzflash and exit", [](Options& o) { o.version = true; }},
};

// Options may stand anywhere; "--" ends them. Returns the unknown option, if any.
std::optional<std::string> parse(const std::vector<std::string>& args, Options& options) {
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            options.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& o : kOptions)
            if (arg == o.short_name || arg == o.long_name) spec = &o;
        if (!spec) return arg;
        spec->apply(options);
    }
    return std::nullopt;
}

void print_help(Console& out) {
    out.print("%s%s\nOptions:\n", MSG_USAGE, MSG_HELP_TEXT);
    for (const OptionSpec& o : kOptions) {
        std::string names = std::string(o.short_name) + ", " + std::string(o.long_name);
        out.print("  %-12s %.*s\n", names.c_str(), static_cast<int>(o.help.size()), o.help.data());
    }
    out.print("\nExit status:\n");
    for (const ExitStatusRow& row : EXIT_STATUS_TABLE)
        out.print("  %-6.*s %.*s\n", static_cast<int>(row.statuses.size()), row.statuses.data(),
                  static_cast<int>(row.cause.size()), row.cause.data());
}

// Characters of UTF-8 text (bytes that do not continue a character).
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool ends_with_bin(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".bin"; }

// A non-empty readable file is accepted whatever its name; an empty one only
// when named *.bin. Only regular files are user code: a folder, a pipe or a
// device is refused (opening a pipe could wait for ever).
bool file_acceptable(const std::string& path) {
    const std::filesystem::path native = path_from_utf8(path);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec)) return false;
    long long length = 0;
    if (std::FILE* f = open_for_reading(native)) {
        if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
        std::fclose(f);
        if (length > 0) return true;
    }
    return ends_with_bin(path);
}

}  // namespace

int qzflash_main(const std::vector<std::string>& args, Console& out, Console& err,
                 std::span<const std::uint8_t> agent) {
    Options options;
    if (std::optional<std::string> unknown = parse(args, options)) {
        err.print(MSG_UNKNOWN_OPTION, unknown->c_str());
        err.print("%s", MSG_USAGE);
        return EXIT_USAGE;
    }
    if (options.help) {
        print_help(out);
        return EXIT_DONE;
    }
    if (options.version) {
        out.print(MSG_VERSION, qz::PROJECT_VERSION);
        return EXIT_DONE;
    }
    if (options.positional.empty()) {
        err.print("%s", MSG_USAGE);
        return EXIT_USAGE;
    }

    const std::string& path = options.positional[0];
    if (char_count(path) > MAX_PATH_CHARS) {
        out.print(MSG_PATH_TOO_LONG, path.c_str());
        return EXIT_FILE_REFUSED;
    }
    std::error_code ec;
    if (!std::filesystem::exists(path_from_utf8(path), ec)) {
        out.print("%s", MSG_NO_FILE);
        return EXIT_FILE_REFUSED;
    }
    if (!file_acceptable(path)) {
        out.print("%s", MSG_WRONG_FILE);
        return EXIT_FILE_REFUSED;
    }

    const bool configured = options.positional.size() >= 2;
    const PortName port = port_name_for(configured ? std::string_view(options.positional[1]) : DEFAULT_PORT);
    out.print(configured ? MSG_CONFIG_PORT : MSG_DEFAULT_PORT, port.name.c_str());

    SerialPort link(port.name, out);
    if (!port.acceptable || link.open(BAUD_BOOT) != 0) {
        out.print(MSG_CANNOT_OPEN_PORT, port.name.c_str());
        return EXIT_PORT_REFUSED;
    }
    link.close();

    out.print(MSG_BANNER, BANNER_DEVICE, FIRMWARE_FORMAT_VERSION);
    const int status = upgrade_run(link, out, UpgradeConfig{port.name, path, agent});
    if (status == EXIT_DONE) {
        out.print("%s%s", MSG_SUCCESS_PREFIX, kSuccessText);
    } else if (status != EXIT_INTERRUPTED) {
        out.print("%s", MSG_FAILED);
    }
    return status;
}

}  // namespace qz::flash
