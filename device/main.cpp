// qzdevice: a simulated QZ device for qzflash. It holds an 8 MiB flash image
// (loaded from a file, saved when it stops), plays the boot code and the
// upgrade agent on a pseudo-terminal or a serial device, checks everything the
// host sends and can inject faults. With --devices N it plays N devices one
// after another on the same line, each from the same initial flash.
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/atomic_output.h"
#include "common/version.h"
#include "device/device.h"
#include "device/serve.h"

namespace {

void on_signal(int) { qz::device::stop_requested = 1; }

constexpr int kUsageStatus = 2;
// How long the line stays silent between two of several devices: the time to put the next board in.
constexpr double kSwapSeconds = 0.5;

// Where device `index` (1-based) of `count` saves its flash: the path itself for
// a single device, else "<stem>-<index><extension>" beside it.
std::filesystem::path numbered_path(const std::filesystem::path& base, unsigned index, unsigned count) {
    if (count <= 1) return base;
    std::filesystem::path name = base.stem();
    name += "-" + std::to_string(index);
    name += base.extension();
    return base.parent_path() / name;
}

std::uint8_t parse_command_code(const std::string& text) {
    std::size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFF) throw std::invalid_argument(text);
    return static_cast<std::uint8_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qzdevice: simulated QZ device for qzflash"};
    app.set_version_flag("--version", std::string("qzdevice ") + qz::PROJECT_VERSION, "show the version and exit");
    std::string flash_path, save_path, link_path, port_path, fail_verify, record_path;
    std::vector<std::string> ignore, agent_ignore;
    std::string vanish_after;
    qz::device::DeviceOptions dev;
    qz::device::ServeOptions serve_options;
    bool no_reset_reply = false;
    unsigned devices = 1;
    app.add_option("--flash", flash_path, "flash image to start from (shorter than 8 MiB: the rest is 0xFF)")
        ->required();
    app.add_option("--save", save_path,
                   "where to save the flash (default: the --flash file, and only when the flash changed)");
    app.add_option("--devices", devices,
                   "play N devices one after another, each from the --flash image, each saved to its own "
                   "file (<save or flash name>-<n>.<ext>); nothing answers for half a second between two "
                   "devices, and after the N-th until stopped (or qzdevice stops, with --exit-after-reset)")
        ->check(CLI::Range(1u, 100000u));
    auto* link = app.add_option("--link", link_path, "make a symbolic link to the pseudo-terminal here");
    app.add_option("--port", port_path, "serve on this serial device instead of a pseudo-terminal")->excludes(link);
    app.add_option("--record", record_path, "write one line per frame received to this file");
    app.add_flag("--exit-after-reset", serve_options.exit_after_reset, "stop after confirming a reset");
    app.add_flag("--simulate-line", serve_options.simulate_line, "take 10 bit times per byte at the line speed");
    app.add_option("--time-limit", serve_options.time_limit_s, "stop after this many seconds");
    app.add_flag("--noise", dev.noise, "send noise bytes before every frame");
    app.add_flag("--corrupt", dev.corrupt, "send a copy with a broken CRC before every frame");
    app.add_option("--silence-after-request", dev.silence_after_request,
                   "ignore the answers to the N-th data request (counted from 1)");
    app.add_option("--silence-count", dev.silence_count, "how many of those answers to ignore (default 1)");
    app.add_option("--fail-verify", fail_verify, "fail the verification of: sram, table or user")
        ->check(CLI::IsMember({"sram", "table", "user"}));
    app.add_flag("--bad-table-checksum", dev.bad_table_checksum, "reply a partition table with a wrong checksum");
    app.add_flag("--short-table-reply", dev.short_table_reply, "reply a partition table cut short");
    app.add_flag("--no-reset-reply", no_reset_reply, "do not confirm the reset");
    app.add_flag("--odd-pieces", dev.odd_pieces, "ask for data in pieces of uneven sizes");
    app.add_flag("--big-requests", dev.big_requests, "ask for 2000 bytes per data request");
    app.add_option("--ignore", ignore, "leave this host command unanswered (code, e.g. 0x85); repeatable");
    app.add_option("--agent-ignore", agent_ignore,
                   "leave this host command unanswered once the agent runs (code); repeatable");
    app.add_option("--vanish-after", vanish_after,
                   "go away (as if unplugged) on the N-th frame with this host command, unanswered: CODE[:N], "
                   "e.g. 0x83:3 (N defaults to 1)");
    const std::string usage = "usage: qzdevice --flash FILE [options]; qzdevice --help lists them\n";
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "qzdevice: %s\n%s", e.what(), usage.c_str());
        return kUsageStatus;
    }

    try {
        for (const std::string& c : ignore) dev.ignore.insert(parse_command_code(c));
        for (const std::string& c : agent_ignore) dev.agent_ignore.insert(parse_command_code(c));
    } catch (const std::exception&) {
        std::fprintf(stderr, "qzdevice: --ignore: not a command code\n%s", usage.c_str());
        return kUsageStatus;
    }
    if (!vanish_after.empty()) {
        try {
            const std::size_t colon = vanish_after.find(':');
            dev.vanish_cmd = parse_command_code(vanish_after.substr(0, colon));
            if (colon != std::string::npos) {
                std::size_t used = 0;
                const std::string count = vanish_after.substr(colon + 1);
                dev.vanish_count = static_cast<unsigned>(std::stoul(count, &used, 10));
                if (used != count.size() || dev.vanish_count == 0) throw std::invalid_argument(count);
            }
        } catch (const std::exception&) {
            std::fprintf(stderr, "qzdevice: --vanish-after: expected CODE[:N], e.g. 0x83:3, not %s\n%s",
                         vanish_after.c_str(), usage.c_str());
            return kUsageStatus;
        }
    }
    if (no_reset_reply) dev.ignore.insert(0xA1);
    if (fail_verify == "sram") dev.fail_verify = qz::device::VerifyFault::sram;
    if (fail_verify == "table") dev.fail_verify = qz::device::VerifyFault::table;
    if (fail_verify == "user") dev.fail_verify = qz::device::VerifyFault::user;

    std::error_code ec;
    if (std::filesystem::is_directory(flash_path, ec)) {
        std::fprintf(stderr, "qzdevice: --flash %s: Is a directory\n", flash_path.c_str());
        return 1;
    }
    if (!std::filesystem::exists(flash_path, ec)) {
        std::fprintf(stderr, "qzdevice: --flash %s: No such file\n", flash_path.c_str());
        return 1;
    }
    std::vector<std::uint8_t> initial;
    try {
        initial = qz::read_whole_file(flash_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: --flash: %s\n", e.what());
        return 1;
    }
    if (initial.size() > qz::device::FLASH_SIZE) {
        std::fprintf(stderr, "qzdevice: %s: %zu bytes do not fit the 8 MiB flash\n", flash_path.c_str(),
                     initial.size());
        return 1;
    }
    std::vector<std::uint8_t> initial_padded = initial;
    initial_padded.resize(qz::device::FLASH_SIZE, 0xFF);
    // Several devices never write back over their common starting image.
    const bool save_named = !save_path.empty();
    const std::string save_base = save_named ? save_path : flash_path;

    std::FILE* record = nullptr;
    if (!record_path.empty()) {
        record = std::fopen(record_path.c_str(), "w");
        if (!record) {
            std::fprintf(stderr, "qzdevice: --record %s: %s\n", record_path.c_str(), std::strerror(errno));
            return 1;
        }
        serve_options.record = record;
    }

    int fd = -1;
    qz::device::Pty pty;
    try {
        if (!port_path.empty()) {
            fd = qz::device::open_serial_device(port_path);
            serve_options.follow_speed = true;
            std::printf("qzdevice: serving on %s\n", port_path.c_str());
        } else {
            pty = qz::device::open_pty();
            fd = pty.master;
            if (!link_path.empty()) {
                if (std::filesystem::is_symlink(link_path, ec)) std::filesystem::remove(link_path, ec);
                if (::symlink(pty.slave_path.c_str(), link_path.c_str()) != 0)
                    throw std::runtime_error("cannot make the link " + link_path + ": " + std::strerror(errno));
            }
            std::printf("qzdevice: serving on %s\n", pty.slave_path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: %s\n", e.what());
        return 1;
    }
    std::fflush(stdout);

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);

    // Wake as close to the simulated line's byte times as the system allows.
    if (serve_options.simulate_line) ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    int status = 0;
    std::size_t protocol_errors = 0;
    const auto started = std::chrono::steady_clock::now();
    const double time_limit = serve_options.time_limit_s;
    for (unsigned index = 1; index <= devices; ++index) {
        qz::device::ServeOptions options = serve_options;
        // Each device but a lone one ends with its reset.
        options.exit_after_reset = serve_options.exit_after_reset || devices > 1;
        if (time_limit > 0) {
            double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            options.time_limit_s = std::max(time_limit - used, 0.001);
        }
        qz::device::Device device(initial, dev);
        if (devices > 1) std::fprintf(stderr, "qzdevice: device %u of %u ready\n", index, devices);
        const qz::device::ServeResult served = qz::device::serve(fd, device, options);
        protocol_errors += device.errors().size();
        if (served.how == "vanished") {
            // Gone at once: the host sees the line hang up.
            ::close(fd);
            if (pty.slave >= 0) ::close(pty.slave);
        }

        // A device nobody talked to leaves no file behind when there are several;
        // the starting image is written over only when it changed or --save names it.
        const bool changed = device.flash() != initial_padded;
        const bool save = devices > 1 ? served.frames > 0 : (save_named || changed);
        const std::filesystem::path target = numbered_path(save_base, index, devices);
        std::string saved = " (flash unchanged, not saved)";
        if (save) {
            try {
                qz::write_file_atomically(target, device.flash());
                saved = "; flash saved to " + target.string();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qzdevice: %s\n", e.what());
                status = 1;
                saved = "";
            }
        } else if (devices > 1) {
            saved = " (never connected, not saved)";
        }
        if (devices > 1)
            std::fprintf(stderr, "qzdevice: device %u stopped (%s)%s\n", index, served.how.c_str(), saved.c_str());
        else
            std::fprintf(stderr, "qzdevice: stopped (%s)%s\n", served.how.c_str(), saved.c_str());
        if (served.how != "reset") break;
        if (devices > 1 && (index < devices || !serve_options.exit_after_reset)) {
            // Nothing answers while the next board is put in (half a second),
            // and after the last one until qzdevice is stopped.
            if (index == devices)
                std::fprintf(stderr, "qzdevice: all %u devices served; no device on the line now\n", devices);
            qz::device::DeviceOptions none;
            for (unsigned code = 0; code < 256; ++code) none.ignore.insert(static_cast<std::uint8_t>(code));
            qz::device::Device absent(initial, none);
            qz::device::ServeOptions quiet = options;
            quiet.exit_after_reset = false;
            quiet.time_limit_s = index < devices ? kSwapSeconds : 0;
            if (time_limit > 0) {
                double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                double left = std::max(time_limit - used, 0.001);
                quiet.time_limit_s = quiet.time_limit_s > 0 ? std::min(quiet.time_limit_s, left) : left;
            }
            if (qz::device::serve(fd, absent, quiet).how == "signal") break;
        }
    }
    if (record) std::fclose(record);
    if (!link_path.empty()) {
        if (std::filesystem::is_symlink(link_path, ec)) std::filesystem::remove(link_path, ec);
    }
    if (protocol_errors > 0) {
        std::fprintf(stderr, "qzdevice: %zu protocol errors\n", protocol_errors);
        if (status == 0) status = 3;
    }
    return status;
}
