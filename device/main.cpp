// qzdevice: a simulated QZ device for qzflash. It holds an 8 MiB flash image
// (loaded from a file, saved back when it stops), plays the boot code and the
// upgrade agent on a pseudo-terminal or a serial device, checks everything the
// host sends and can inject faults.
#include <sys/prctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/atomic_output.h"
#include "device/device.h"
#include "device/serve.h"

namespace {

void on_signal(int) { qz::device::stop_requested = 1; }

std::uint8_t parse_command_code(const std::string& text) {
    std::size_t used = 0;
    unsigned long v = std::stoul(text, &used, 0);
    if (used != text.size() || v > 0xFF) throw std::invalid_argument(text);
    return static_cast<std::uint8_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"qzdevice: simulated QZ device for qzflash"};
    std::string flash_path, save_path, link_path, port_path, fail_verify;
    std::vector<std::string> ignore, agent_ignore;
    std::string vanish_after;
    qz::device::DeviceOptions dev;
    qz::device::ServeOptions serve_options;
    bool no_reset_reply = false;
    app.add_option("--flash", flash_path, "flash image to start from (shorter than 8 MiB: the rest is 0xFF)")
        ->required();
    app.add_option("--save", save_path, "where to save the flash when stopping (default: the --flash file)");
    auto* link = app.add_option("--link", link_path, "make a symbolic link to the pseudo-terminal here");
    app.add_option("--port", port_path, "serve on this serial device instead of a pseudo-terminal")->excludes(link);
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
    CLI11_PARSE(app, argc, argv);

    try {
        for (const std::string& c : ignore) dev.ignore.insert(parse_command_code(c));
        for (const std::string& c : agent_ignore) dev.agent_ignore.insert(parse_command_code(c));
    } catch (const std::exception&) {
        std::fprintf(stderr, "qzdevice: --ignore: not a command code\n");
        return 2;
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
            std::fprintf(stderr, "qzdevice: --vanish-after: expected CODE[:N], e.g. 0x83:3, not %s\n",
                         vanish_after.c_str());
            return 2;
        }
    }
    if (no_reset_reply) dev.ignore.insert(0xA1);
    if (fail_verify == "sram") dev.fail_verify = qz::device::VerifyFault::sram;
    if (fail_verify == "table") dev.fail_verify = qz::device::VerifyFault::table;
    if (fail_verify == "user") dev.fail_verify = qz::device::VerifyFault::user;
    if (save_path.empty()) save_path = flash_path;

    std::vector<std::uint8_t> flash;
    try {
        flash = qz::read_whole_file(flash_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: %s\n", e.what());
        return 1;
    }
    if (flash.size() > qz::device::FLASH_SIZE) {
        std::fprintf(stderr, "qzdevice: %s: %zu bytes do not fit the 8 MiB flash\n", flash_path.c_str(), flash.size());
        return 1;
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
                std::error_code ec;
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
    qz::device::Device device(std::move(flash), dev);
    std::string how = qz::device::serve(fd, device, serve_options);
    if (how == "vanished") {
        // Gone at once: the host sees the line hang up.
        ::close(fd);
        if (pty.slave >= 0) ::close(pty.slave);
    }

    int status = 0;
    try {
        qz::write_file_atomically(save_path, device.flash());
        std::fprintf(stderr, "qzdevice: stopped (%s); flash saved to %s\n", how.c_str(), save_path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: %s\n", e.what());
        status = 1;
    }
    if (!link_path.empty()) {
        std::error_code ec;
        if (std::filesystem::is_symlink(link_path, ec)) std::filesystem::remove(link_path, ec);
    }
    if (!device.errors().empty()) {
        std::fprintf(stderr, "qzdevice: %zu protocol errors\n", device.errors().size());
        if (status == 0) status = 3;
    }
    return status;
}
