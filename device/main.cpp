// qzdevice: a simulated QZ device for qzflash. It holds an 8 MiB flash image
// (loaded from a file, saved when it stops), plays the boot code and the
// upgrade agent on a pseudo-terminal or a serial device, checks everything the
// host sends and can inject faults. It can model the line as a USB-serial
// adapter and a noisy cable make it, reproducibly from a seed. With
// --devices N it plays N devices one after another on the same line, each
// from the same initial flash; with --mix, boards of several kinds, as a
// station on a production line gets them.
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
#include <optional>
#include <stdexcept>

#include "common/atomic_output.h"
#include "common/file_content.h"
#include "common/partition_table.h"
#include "common/sha256.h"
#include "common/version.h"
#include "device/board_mix.h"
#include "device/device.h"
#include "device/protocol.h"
#include "device/serve.h"

namespace {

namespace dev = qz::device;
using Clock = std::chrono::steady_clock;

// Only sets a flag, since little else is allowed inside a signal handler.
void on_signal(int) { dev::stop_requested = 1; }

// Status 1 is used for files and lines that cannot be opened and for a flash that cannot be saved;
// these two are for a wrong command line and for a host that broke the protocol.
constexpr int kUsageStatus = 2;
constexpr int kProtocolErrorStatus = 3;
// How long the line stays silent between two of several devices: the time to put the next board in.
constexpr double kSwapSeconds = 0.5;
const char* const kUsage = "usage: qzdevice --flash FILE [options]; qzdevice --help lists them\n";

// Everything the command line says.
struct Arguments {
    // An empty path means the option was not given: without save_path the flash goes back to
    // flash_path, and without port_path the line is a pseudo-terminal.
    std::string flash_path, save_path, link_path, port_path, record_path;
    unsigned devices = 1;
    // Unset without --mix; every device then gets exactly the options below.
    std::optional<dev::BoardMix> mix;
    bool flash_digest = false;
    // Templates for each device: DeviceRun copies both before it applies a board kind, so these
    // stay as the command line set them.
    dev::DeviceOptions device;
    dev::ServeOptions serve;
};

// A command-line mistake, worded for the usage line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Base 0 lets the prefix choose the number base: "0x85" is 133, "85" is 85 and "010" is 8. The
// whole text must be a number up to 0xFF, so "0x85x" and "0x100" throw invalid_argument, as does
// an empty text, where stoul throws and `used` is reset to 0.
std::uint8_t parse_command_code(const std::string& text) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 0);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || v > 0xFF) throw std::invalid_argument(text);
    return static_cast<std::uint8_t>(v);
}

// CODE[:N], N from 1 (default 1).
std::pair<std::uint8_t, unsigned> parse_code_and_count(const std::string& text) {
    // "0x83:3" gives 0x83 and 3, and "0x83" alone gives 0x83 and 1, because substr() with npos
    // takes the whole text. Unlike the code, the count is always read as decimal. "0x83:" is
    // refused, since nothing follows the colon, and so is a count of 0.
    const std::size_t colon = text.find(':');
    const std::uint8_t code = parse_command_code(text.substr(0, colon));
    unsigned count = 1;
    if (colon != std::string::npos) {
        const std::string n = text.substr(colon + 1);
        std::size_t used = 0;
        unsigned long v = 0;
        try {
            v = std::stoul(n, &used, 10);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != n.size() || v == 0 || v > 1'000'000) throw std::invalid_argument(n);
        count = static_cast<unsigned>(v);
    }
    return {code, count};
}

// The cast cuts off the fraction, so adding 0.5 rounds to the nearest microsecond: 0.0007 ms
// becomes 0.7 + 0.5 = 1.2, hence 1. This holds for values from 0 up, which the range checks of the
// two options ensure.
std::int64_t milliseconds_to_us(double ms) { return static_cast<std::int64_t>(ms * 1000.0 + 0.5); }

// What the command line gives as text or as a choice, before it becomes
// the device's and the line's options.
struct RawOptions {
    // The defaults of recovery and flash_timing have to be among the words their options accept.
    // For the other texts, empty means not given.
    std::string fail_verify, vanish_after, babble_after, recovery = "none", flash_timing = "instant", mix;
    std::vector<std::string> ignore, agent_ignore, false_headers, lose_reply;
    bool no_reset_reply = false;
    double latency_ms = 0, jitter_ms = 0;
};

// The flash, where to serve and save it, and the boards of a station.
void add_run_options(CLI::App& app, Arguments& args, RawOptions& raw) {
    dev::ServeOptions& s = args.serve;
    app.add_option("--flash", args.flash_path, "flash image to start from (shorter than 8 MiB: the rest is 0xFF)")
        ->required();
    app.add_option("--save", args.save_path,
                   "where to save the flash (default: the --flash file, and only when the flash changed)");
    app.add_option("--devices", args.devices,
                   "play N devices one after another, each from the --flash image, each saved to its own "
                   "file (<save or flash name>-<n>.<ext>); nothing answers for half a second between two "
                   "devices, and after the N-th until stopped (or qzdevice stops, with --exit-after-reset)")
        ->check(CLI::Range(1u, 100000u));
    // Kept as text here and parsed in take_raw_options(), where a wrong kind or weight can be
    // reported with the usage line.
    app.add_option("--mix", raw.mix,
                   "with --devices: each device a board of a kind drawn from these, by weight, from --seed: "
                   "KIND:W,... (kinds: clean, corrupt, drop, reset-noise, latency, bad-table, babbling, late-babbling, silent)");
    app.add_option("--take-off", s.take_off_s,
                   "a board the host has not checked ready S seconds after it was put in, or one it gave up "
                   "(a handshake after its ready check), is taken off and the next one put in")
        ->check(CLI::Range(0.0, 1e6));
    app.add_option("--longest", s.longest_s,
                   "a board still on the line S seconds after it was put in is pulled: it goes quiet, and is "
                   "taken off once the host gives it up (a handshake), at once if the host never checked it ready")
        ->check(CLI::Range(0.0, 1e6));
    app.add_flag("--flash-digest", args.flash_digest,
                 "instead of saving a device's flash, tell its SHA-256 on the device's last line");
    // The link points to the pseudo-terminal, so it makes no sense together with --port, and CLI11
    // refuses the pair.
    auto* link = app.add_option("--link", args.link_path, "make a symbolic link to the pseudo-terminal here");
    app.add_option("--port", args.port_path, "serve on this serial device instead of a pseudo-terminal")
        ->excludes(link);
    app.add_option("--record", args.record_path, "write one line per frame received to this file");
    // With several devices each one ends at its reset whatever this flag says; the flag then
    // decides whether the program stops after the last device or keeps a silent line.
    app.add_flag("--exit-after-reset", s.exit_after_reset, "stop after confirming a reset");
    app.add_flag("--simulate-line", s.simulate_line, "take 10 bit times per byte at the line speed");
    app.add_option("--time-limit", s.time_limit_s, "stop after this many seconds");
}

// The adapter and the line.
void add_line_options(CLI::App& app, Arguments& args, RawOptions& raw) {
    dev::DeviceOptions& d = args.device;
    dev::ServeOptions& s = args.serve;
    // Also seeds the draw of board kinds for --mix, so one number replays both the boards and
    // their line faults.
    app.add_option("--seed", s.line.seed, "seed of every random choice of the line options (default 1)");
    app.add_option("--latency", raw.latency_ms,
                   "adapter latency timer: bytes to the host leave in bursts every MS milliseconds; bytes "
                   "to the device go in 1 ms USB frames")
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--jitter", raw.jitter_ms, "each burst to the host late by a random 0 to MS milliseconds")
        ->check(CLI::Range(0.0, 1000.0));
    app.add_option("--corrupt", s.line.corrupt, "chance of each byte being garbled, in each direction (0 to 1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--drop", s.line.drop, "chance of each byte being lost, in each direction (0 to 1)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--noise-at-reset", s.line.noise_at_reset,
                   "N random bytes when the board comes out of reset (before its first reply), and a few "
                   "garbled bytes around each speed change")
        ->check(CLI::Range(0u, 65536u));
    app.add_flag("--noise-false-header", s.noise_false_header,
                 "each noise burst of --noise-at-reset ends in a false frame header");
    app.add_option("--false-header-before", raw.false_headers,
                   "noise ending in a false frame header just before the reply to the N-th frame with this "
                   "host command: CODE[:N]; repeatable");
    app.add_option("--flash-timing", raw.flash_timing,
                   "instant, or real: 45 ms per 4 KiB erase and 0.7 ms per 256-byte page, as a serial NOR flash")
        ->check(CLI::IsMember({"instant", "real"}));
    app.add_option("--agent-recovery", raw.recovery,
                   "none: the agent waits for the answer it asked for; re-ask: it asks again for its "
                   "outstanding piece when an answer is damaged or does not match, or after 1 s of silence")
        ->check(CLI::IsMember({"none", "re-ask"}));
    app.add_flag("--careless-agent", d.careless_agent,
                 "the agent writes any answer where it asked, without checking its offset");
}

// Faults of the device itself.
void add_fault_options(CLI::App& app, Arguments& args, RawOptions& raw) {
    dev::DeviceOptions& d = args.device;
    app.add_flag("--noise", d.noise, "send noise bytes before every frame");
    app.add_flag("--bad-copies", d.corrupt, "send a copy with a broken CRC before every frame");
    app.add_option("--silence-after-request", d.silence_after_request,
                   "ignore the answers to the N-th data request (counted from 1)");
    app.add_option("--silence-count", d.silence_count, "how many of those answers to ignore (default 1)");
    app.add_option("--lose-request", d.lose_request,
                   "the N-th data request (counted from 1) is lost on its way to the host");
    app.add_option("--fail-verify", raw.fail_verify,
                   "fail the verification of: sram, table, user (any flash but the table), a partition by the "
                   "name its table gives it (voice, asr_cmd_model, ...; looked up in the table the flash holds), "
                   "bootloader (address 0) or a flash address (0x104000)")
        ->check([](const std::string& v) -> std::string {
            // A CLI11 check returns an empty string to accept the value and a message to refuse
            // it. The words and the address form are tested here, the partition names in the loop
            // below.
            const bool known = v == "sram" || v == "table" || v == "user" || v == "bootloader" ||
                               v.rfind("0x", 0) == 0;
            for (std::string_view name : qz::PARTITION_NAMES)
                if (v == name) return {};
            return known ? std::string() : "not sram, table, user, bootloader, a partition's name or an address";
        });
    app.add_flag("--bad-table-checksum", d.bad_table_checksum, "reply a partition table with a wrong checksum");
    app.add_flag("--short-table-reply", d.short_table_reply, "reply a partition table cut short");
    app.add_flag("--no-reset-reply", raw.no_reset_reply, "do not confirm the reset");
    app.add_flag("--odd-pieces", d.odd_pieces, "ask for data in pieces of uneven sizes");
    app.add_flag("--big-requests", d.big_requests, "ask for 2000 bytes per data request");
    app.add_option("--ignore", raw.ignore,
                   "leave this host command unanswered: CODE (e.g. 0x85), or CODE:N from its N-th frame on; "
                   "repeatable");
    app.add_option("--agent-ignore", raw.agent_ignore,
                   "leave this host command unanswered once the agent runs (code); repeatable");
    app.add_option("--lose-reply", raw.lose_reply,
                   "act on the N-th frame with this host command and lose the reply on its way to the host: "
                   "CODE[:N], e.g. 0xA1 (N defaults to 1); repeatable");
    app.add_option("--max-baud", d.max_baud,
                   "the fastest line speed the agent agrees to (default 921600); it leaves requests for more "
                   "unanswered, and with --simulate-line the line takes the time of the speed agreed")
        ->check(CLI::Range(1200u, 16000000u));
    app.add_option("--babble-after", raw.babble_after,
                   "on the N-th frame with this host command stop answering and send random bytes that never "
                   "make a frame, without end (a board running its program at another speed): CODE[:N]");
    app.add_option("--vanish-after", raw.vanish_after,
                   "go away (as if unplugged) on the N-th frame with this host command, unanswered: CODE[:N], "
                   "e.g. 0x83:3 (N defaults to 1)");
}

// The values given as text, taken into `args`; the usage status after the
// message for a wrong one.
std::optional<int> take_raw_options(const RawOptions& raw, Arguments& args) {
    dev::DeviceOptions& d = args.device;
    dev::ServeOptions& s = args.serve;
    try {
        // A plain CODE silences the command from the start and goes into a set, while CODE:N goes
        // into a map by code. Given twice with different counts, the same code keeps the last
        // count.
        for (const std::string& c : raw.ignore) {
            if (c.find(':') == std::string::npos) {
                d.ignore.insert(parse_command_code(c));
                continue;
            }
            const auto [code, n] = parse_code_and_count(c);
            d.ignore_from[code] = n;
        }
        for (const std::string& c : raw.agent_ignore) d.agent_ignore.insert(parse_command_code(c));
    } catch (const std::exception&) {
        std::fprintf(stderr, "qzdevice: --ignore: not a command code (CODE or CODE:N)\n%s", kUsage);
        return kUsageStatus;
    }
    // CODE[:N] values; false after the usage message for a wrong one.
    auto counted = [](const char* name, const std::string& text, auto&& take) {
        // `take` runs only once the whole text has been parsed, so a wrong value leaves the
        // options as they were. The callers turn false into the usage status; the message has been
        // printed by then.
        try {
            const auto [code, count] = parse_code_and_count(text);
            take(code, count);
            return true;
        } catch (const std::exception&) {
            std::fprintf(stderr, "qzdevice: %s: expected CODE[:N], e.g. 0x83:3, not %s\n%s", name, text.c_str(), kUsage);
            return false;
        }
    };
    // An empty text means the option was not given, and vanish_cmd stays unset. "0x83:3" sets the
    // command to 0x83 and the count to 3.
    if (!raw.vanish_after.empty() && !counted("--vanish-after", raw.vanish_after, [&](std::uint8_t code, unsigned n) {
            d.vanish_cmd = code;
            d.vanish_count = n;
        }))
        return kUsageStatus;
    if (!raw.babble_after.empty() && !counted("--babble-after", raw.babble_after, [&](std::uint8_t code, unsigned n) {
            d.babble_cmd = code;
            d.babble_count = n;
        }))
        return kUsageStatus;
    // One entry per command: a repeated code replaces its earlier count, so only one reply can be
    // lost for each command.
    for (const std::string& text : raw.lose_reply)
        if (!counted("--lose-reply", text, [&](std::uint8_t code, unsigned n) { d.lose_reply[code] = n; }))
            return kUsageStatus;
    // A list rather than a map, so the same command may appear several times with different
    // counts.
    for (const std::string& text : raw.false_headers)
        if (!counted("--false-header-before", text, [&](std::uint8_t code, unsigned n) {
                s.false_headers.push_back(dev::FalseHeaderAt{code, n});
            }))
            return kUsageStatus;
    if (!raw.mix.empty()) {
        try {
            args.mix = dev::parse_board_mix(raw.mix);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qzdevice: --mix: %s\n%s", e.what(), kUsage);
            return kUsageStatus;
        }
    }
    // Not confirming the reset is the same as leaving the reset command unanswered, so this has
    // the effect of --ignore with that code.
    if (raw.no_reset_reply) d.ignore.insert(dev::RESET);
    // The three words choose a kind of transfer. Anything else that passed the option's check (a
    // partition's name, "bootloader" or an address) is handed on as text, because a name can only
    // be resolved against the table the flash holds when the verification happens.
    if (raw.fail_verify == "sram") d.fail_verify = dev::VerifyFault::sram;
    if (raw.fail_verify == "table") d.fail_verify = dev::VerifyFault::table;
    if (raw.fail_verify == "user") d.fail_verify = dev::VerifyFault::user;
    if (!raw.fail_verify.empty() && raw.fail_verify != "sram" && raw.fail_verify != "table" && raw.fail_verify != "user")
        d.fail_verify_partition = raw.fail_verify;
    // The options' checks let only the listed words through, so whatever is not "re-ask" is
    // "none", and whatever is not "real" is "instant". A new word has to be added both there and
    // here, or it would silently count as the default.
    d.recovery = raw.recovery == "re-ask" ? dev::AgentRecovery::re_ask : dev::AgentRecovery::none;
    d.flash_timing = raw.flash_timing == "real" ? dev::FlashTiming::real : dev::FlashTiming::instant;
    s.line.latency_us = milliseconds_to_us(raw.latency_ms);
    s.line.jitter_us = milliseconds_to_us(raw.jitter_ms);
    return std::nullopt;
}

// Parses the command line into `args`; the exit status when the program
// should end at once (help, version, a usage error).
std::optional<int> parse_arguments(int argc, char** argv, Arguments& args) {
    CLI::App app{"qzdevice: simulated QZ device for qzflash"};
    app.set_version_flag("--version", std::string("qzdevice ") + qz::PROJECT_VERSION, "show the version and exit");
    // CLI11 keeps references to these fields and to `args` and fills them during parse(), so both
    // have to outlive that call.
    RawOptions raw;
    add_run_options(app, args, raw);
    add_line_options(app, args, raw);
    add_fault_options(app, args, raw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Success derives from ParseError in CLI11, so it has to be caught first; otherwise --help
        // and --version would end as usage errors. exit() prints the text asked for and returns
        // the status.
        return app.exit(e);  // --help, --version
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "qzdevice: %s\n%s", e.what(), kUsage);
        return kUsageStatus;
    }
    return take_raw_options(raw, args);
}

// The flash the devices start from; throws with a message naming the file.
std::vector<std::uint8_t> load_flash(const std::string& path) {
    std::error_code ec;
    // Tested before existence, since a directory exists too. The error_code forms keep a failing
    // lookup from throwing its own, differently worded exception.
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("--flash " + path + ": Is a directory");
    if (!std::filesystem::exists(path, ec)) throw std::runtime_error("--flash " + path + ": No such file");
    std::vector<std::uint8_t> flash;
    try {
        flash = qz::read_whole_file(path);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("--flash: ") + e.what());
    }
    // Only a longer image is refused. A shorter one is returned at its own length, and DeviceRun
    // pads a copy of it for its comparison.
    if (flash.size() > dev::FLASH_SIZE)
        throw std::runtime_error(path + ": " + std::to_string(flash.size()) + " bytes do not fit the 8 MiB flash");
    return flash;
}

// The line the devices serve on: a serial device, or a pseudo-terminal
// (with its link).
class LineSetup {
public:
    explicit LineSetup(const Arguments& args) : link_path_(args.link_path) {
        if (!args.port_path.empty()) {
            // This branch leaves pty_ untouched, which is how real_port() tells the two kinds of
            // line apart.
            fd_ = dev::open_serial_device(args.port_path);
            std::printf("qzdevice: serving on %s\n", args.port_path.c_str());
        } else {
            pty_ = dev::open_pty();
            fd_ = pty_.master;
            if (!link_path_.empty()) {
                std::error_code ec;
                // Clears away a link left by an earlier run, but only a symbolic link. If anything
                // else has that name, symlink() fails and the constructor throws instead of
                // replacing a user's file.
                if (std::filesystem::is_symlink(link_path_, ec)) std::filesystem::remove(link_path_, ec);
                if (::symlink(pty_.slave_path.c_str(), link_path_.c_str()) != 0)
                    throw std::runtime_error("cannot make the link " + link_path_ + ": " + std::strerror(errno));
            }
            std::printf("qzdevice: serving on %s\n", pty_.slave_path.c_str());
        }
        // Output to a pipe or file is buffered, so without the flush a script waiting for the path
        // to connect to would not see it while the devices are being served.
        std::fflush(stdout);
    }
    ~LineSetup() {
        // Removes the link only if the name is still a symbolic link, so that a file put there in
        // the meantime is left alone.
        if (link_path_.empty()) return;
        std::error_code ec;
        if (std::filesystem::is_symlink(link_path_, ec)) std::filesystem::remove(link_path_, ec);
    }
    // A copy would remove the link in its own destructor while the first object still serves on
    // it.
    LineSetup(const LineSetup&) = delete;
    LineSetup& operator=(const LineSetup&) = delete;

    int fd() const { return fd_; }
    bool real_port() const { return pty_.master < 0; }
    // The device went away: the host sees the line hang up at once.
    void hang_up() {
        ::close(fd_);
        // The slave side is open in this process too when the line is a pseudo-terminal; a serial
        // device has none. Afterwards fd() still returns the old number, so nothing may be served
        // on this line any more.
        if (pty_.slave >= 0) ::close(pty_.slave);
    }

private:
    std::string link_path_;
    dev::Pty pty_;
    int fd_ = -1;
};

void catch_stop_signals() {
    // The braces zero sa_flags, so SA_RESTART is off: a blocking wait that a signal interrupts
    // returns with EINTR instead of being resumed by the system.
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
}

// Where device `index` (1-based) of `count` saves its flash: the path itself for
// a single device, else "<stem>-<index><extension>" beside it.
std::filesystem::path numbered_path(const std::filesystem::path& base, unsigned index, unsigned count) {
    // "dir/flash.bin" as device 2 of 3 becomes "dir/flash-2.bin". Only the last extension moves
    // behind the number, so "a.tar.gz" becomes "a.tar-2.gz".
    if (count <= 1) return base;
    std::filesystem::path name = base.stem();
    name += "-" + std::to_string(index);
    name += base.extension();
    return base.parent_path() / name;
}

// Serves the devices one after another on the line: the program's status.
class DeviceRun {
public:
    DeviceRun(const Arguments& args, LineSetup& line, std::vector<std::uint8_t> initial)
        : args_(args), line_(line), initial_(std::move(initial)), started_(Clock::now()) {
        if (args_.mix) draw_.emplace(*args_.mix, args_.serve.line.seed);
        // The device's flash is compared with this padded copy in save(). Against the unpadded
        // image, a short file would look changed even if the host wrote nothing.
        initial_padded_ = initial_;
        initial_padded_.resize(dev::FLASH_SIZE, 0xFF);
    }

    int run() {
        const unsigned devices = args_.devices;
        for (unsigned index = 1; index <= devices; ++index) {
            // Fresh copies for each device: apply_board_kind() works on these, and the faults of
            // one board must not carry over to the next.
            dev::ServeOptions options = args_.serve;
            dev::DeviceOptions device_options = args_.device;
            kind_.clear();
            if (draw_) {
                const dev::BoardKind kind = draw_->next();
                dev::apply_board_kind(kind, index, device_options, options);
                kind_ = std::string(" (") + dev::board_kind_name(kind) + ")";
            }
            // Each device but a lone one ends with its reset.
            options.exit_after_reset = args_.serve.exit_after_reset || devices > 1;
            // The limit covers the whole run, not each device, so each one gets only what the
            // earlier devices and the gaps between them have left.
            options.time_limit_s = time_left(0);
            // Built from the starting image each time, so a device never sees what the host wrote
            // to the one before it.
            dev::Device device(initial_, device_options);
            if (devices > 1) std::fprintf(stderr, "qzdevice: device %u of %u ready%s\n", index, devices, kind_.c_str());
            const dev::ServeResult served = dev::serve(line_.fd(), device, options);
            protocol_errors_ += device.errors().size();
            if (served.how == dev::ServeEnd::vanished) {
                // Closes the line for good. The test after save() leaves the loop for this ending,
                // so no further device is served on the closed descriptor.
                line_.hang_up();
                // When, on the system clock, so that a bench can time the host's reaction.
                const double at = std::chrono::duration<double>(
                                      std::chrono::system_clock::now().time_since_epoch()).count();
                std::fprintf(stderr, "qzdevice: gone from the line at %.3f\n", at);
            }
            save(index, device, served);
            // Only a reset or a board taken off leads on to the next device. Any other ending,
            // such as a signal or the device vanishing, ends the run, but only after the flash has
            // been dealt with above.
            if (served.how != dev::ServeEnd::reset && served.how != dev::ServeEnd::taken_off) break;
            // With three devices the line is silent for half a second after the first and the
            // second. After the third it stays silent with no cap, until a signal or the time
            // limit, unless --exit-after-reset was given. A lone device skips this, and the loop
            // simply ends.
            if (devices > 1 && (index < devices || !args_.serve.exit_after_reset)) {
                if (index == devices)
                    std::fprintf(stderr, "qzdevice: all %u devices served; no device on the line now\n", devices);
                if (no_device(options, index < devices ? kSwapSeconds : 0) == dev::ServeEnd::signal) break;
            }
        }
        if (protocol_errors_ > 0) {
            std::fprintf(stderr, "qzdevice: %zu protocol errors\n", protocol_errors_);
            // A failed save has already set status 1, which takes precedence over the protocol
            // errors.
            if (status_ == 0) status_ = kProtocolErrorStatus;
        }
        return status_;
    }

private:
    // What is left of --time-limit, at most `cap` seconds (0: no cap); 0 for no limit.
    double time_left(double cap) const {
        // With a limit of 10 s, 9.8 s used and a cap of 0.5, the rest is 0.2 and wins over the
        // cap. With a cap of 0 the rest is returned as it is.
        double left = cap;
        if (args_.serve.time_limit_s > 0) {
            const double used = std::chrono::duration<double>(Clock::now() - started_).count();
            // Never lets the rest reach 0, which would mean no limit at all: once the time is used
            // up, the next serve() gets one millisecond.
            const double rest = std::max(args_.serve.time_limit_s - used, 0.001);
            left = left > 0 ? std::min(left, rest) : rest;
        }
        return left;
    }

    // Nothing answers while the next board is put in, and after the last one
    // until qzdevice is stopped.
    dev::ServeEnd no_device(const dev::ServeOptions& options, double seconds) {
        // The silence is played by a device that ignores all 256 command codes, so the host's
        // bytes are still read from the line but get no reply. The counter is wider than a byte
        // because a uint8_t would wrap at 255 and the loop would never end.
        dev::DeviceOptions none;
        for (unsigned code = 0; code < 256; ++code) none.ignore.insert(static_cast<std::uint8_t>(code));
        dev::Device absent(initial_, none);
        dev::ServeOptions quiet = options;
        // This phase is meant to last for its time, not to end on a reset, so the flag copied from
        // the last device is cleared.
        quiet.exit_after_reset = false;
        quiet.time_limit_s = time_left(seconds);
        return dev::serve(line_.fd(), absent, quiet).how;
    }

    // A device nobody talked to leaves no file behind when there are several;
    // the starting image is written over only when it changed or --save names it.
    // With --flash-digest nothing is written: the flash's SHA-256 is told instead.
    void save(unsigned index, const dev::Device& device, const dev::ServeResult& served) {
        const unsigned devices = args_.devices;
        const bool save_named = !args_.save_path.empty();
        const bool changed = device.flash() != initial_padded_;
        // Several devices: save each one that received at least one frame, even if its flash is
        // unchanged. A single device: save when --save names a file or when the flash differs from
        // the start.
        const bool save = devices > 1 ? served.frames > 0 : (save_named || changed);
        const std::filesystem::path target =
            numbered_path(save_named ? args_.save_path : args_.flash_path, index, devices);
        // Stays as it is only for a single device with nothing to save; the branches below replace
        // it in the other cases.
        std::string saved = " (flash unchanged, not saved)";
        // A lone device always gets its digest told, changed or not; one of several only if it
        // received a frame.
        if (args_.flash_digest && (save || devices == 1)) {
            saved = "; flash sha256 " + qz::sha256_hex(device.flash());
        } else if (save && !args_.flash_digest) {
            try {
                qz::write_file_atomically(target, device.flash());
                saved = "; flash saved to " + target.string();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qzdevice: %s\n", e.what());
                // A failed write does not stop the run: the remaining devices are still served,
                // and the status is returned at the end.
                status_ = 1;
                saved = "";
            }
        } else if (devices > 1) {
            saved = args_.flash_digest ? " (never connected)" : " (never connected, not saved)";
        }
        const char* how = dev::describe(served.how);
        // With a mix, whether the host took the board up (checked it ready): a
        // station logs those boards and no others.
        const char* engaged = !args_.mix ? "" : served.engaged ? ", engaged" : ", not engaged";
        if (devices > 1)
            std::fprintf(stderr, "qzdevice: device %u%s stopped (%s%s)%s\n", index, kind_.c_str(), how, engaged,
                         saved.c_str());
        else
            std::fprintf(stderr, "qzdevice: stopped (%s)%s\n", how, saved.c_str());
    }

    // Both are references, so the arguments and the line have to outlive this object; main() owns
    // them.
    const Arguments& args_;
    LineSetup& line_;
    std::vector<std::uint8_t> initial_, initial_padded_;
    std::optional<dev::BoardDraw> draw_;
    std::string kind_;  // " (kind)" of the device on the line, with --mix
    Clock::time_point started_;
    std::size_t protocol_errors_ = 0;
    int status_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (std::optional<int> status = parse_arguments(argc, argv, args)) return *status;

    std::vector<std::uint8_t> initial;
    std::FILE* record = nullptr;
    try {
        // The image is checked before the record file is opened and the line set up, so a wrong
        // --flash neither empties an old record nor leaves a link behind.
        initial = load_flash(args.flash_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: %s\n", e.what());
        return 1;
    }
    if (!args.record_path.empty()) {
        record = qz::open_stdio_file(args.record_path, "w");
        if (!record) {
            std::fprintf(stderr, "qzdevice: --record %s: %s\n", args.record_path.c_str(), std::strerror(errno));
            return 1;
        }
        // serve() gets this file through the options, so it may be closed only after the run.
        args.serve.record = record;
    }

    // An optional lets the constructor's exceptions be caught here while the line itself lives
    // until main() returns, when its destructor removes the link.
    std::optional<LineSetup> line;
    try {
        line.emplace(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qzdevice: %s\n", e.what());
        if (record) std::fclose(record);
        return 1;
    }
    // Known only once the line is open, and set before the run because DeviceRun copies these
    // options for each device.
    args.serve.follow_speed = line->real_port();
    catch_stop_signals();
    // Wake as close to the simulated line's byte times and the adapter's ticks as the system allows.
    if (args.serve.simulate_line || args.serve.line.latency_us > 0 || args.serve.line.jitter_us > 0 ||
        args.device.flash_timing == dev::FlashTiming::real)
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    const int status = DeviceRun(args, *line, std::move(initial)).run();
    if (record) std::fclose(record);
    return status;
}
