#include "flasher/cli.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "flasher/agent.h"
#include "flasher/agent_file.h"
#include "flasher/board_log.h"
#include "flasher/board_record.h"
#include "flasher/board_watch.h"
#include "flasher/log_report.h"
#include "common/crc16.h"
#include "common/file_content.h"
#include "common/sha256.h"
#include "common/version.h"
#include "flasher/exit_status.h"
#include "flasher/image_plan.h"
#include "flasher/interrupt.h"
#include "flasher/line_monitor.h"
#include "flasher/messages.h"
#include "flasher/options.h"
#include "flasher/platform.h"
#include "flasher/port_list.h"
#include "flasher/protocol.h"
#include "flasher/read_table.h"
#include "flasher/serial_port.h"
#include "flasher/station.h"
#include "flasher/station_screen.h"
#include "flasher/table_from.h"
#include "flasher/terminal.h"
#include "flasher/timings.h"
#include "flasher/trace.h"
#include "flasher/upgrade.h"
#include "flasher/user_file.h"

namespace qz::flash {

namespace {

// Characters of UTF-8 text (bytes that do not continue a character).
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

bool ends_with_bin(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".bin"; }

// The line on standard output that a refused file has always had: none for
// a *.bin file that is empty or unreadable, which used to pass.
const char* refusal_line(const UserCodeFile& file) {
    switch (file.fault()) {
    case UserFileFault::missing:
        return MSG_NO_FILE;
    case UserFileFault::folder:
    case UserFileFault::not_a_file:
        return MSG_WRONG_FILE;
    case UserFileFault::unreadable:
    case UserFileFault::empty:
        return ends_with_bin(file.path()) ? nullptr : MSG_WRONG_FILE;
    case UserFileFault::too_large:
    case UserFileFault::none:
        break;
    }
    return nullptr;
}

// Everything one port's run needs besides its consoles.
struct RunSettings {
    Options options;
    const UserCodeFile* code = nullptr;  // none with --read-table
    std::span<const std::uint8_t> agent;
    std::optional<RecordBytes> table_from;  // --table-from
    TraceFile* trace = nullptr;
    bool trace_prefix = false;  // several ports share the trace
    bool station = false;       // several slots, or boards one after another
    // What every board's log line repeats (with --log): the user code, the agent, the station.
    const BoardRecord* log_template = nullptr;
    Console* table_json = nullptr;  // --json: where the table (or the plan) goes as JSON
    const ImageWrite* image = nullptr;  // --image, --partition, --plan
};

// The log line's fields that are the same for every board of the run.
// `code`: none when only the table is read.
// `path`, `bytes`: the user code's file, or the image's.
BoardRecord board_template(const Options& options, const std::string& path, std::span<const std::uint8_t> bytes,
                           std::span<const std::uint8_t> agent) {
    BoardRecord r;
    r.host = host_name();
    r.version = qz::PROJECT_VERSION;
    r.code_file = path;
    r.code_size = bytes.size();
    r.code_crc = crc16_xmodem(bytes);
    r.code_sha256 = sha256_hex(bytes);
    r.agent_built_in = options.agent_path.empty();
    r.agent_placeholder = r.agent_built_in && upgrade_agent_is_placeholder();
    r.agent_name = r.agent_built_in ? upgrade_agent_source() : options.agent_path;
    r.agent_crc = crc16_xmodem(agent.data(), agent.size());
    return r;
}

// What the upgrade is told for one board on `port`: the settings' files and
// options, and where its table, plan and partitions are reported. `image`
// holds the board's copy of the image write.
UpgradeConfig upgrade_config(const RunSettings& s, const PortName& port, bool next_device, Console& out, Console& err,
                             BoardRecord* record, std::optional<ImageWrite>& image) {
    UpgradeConfig config;
    config.port_name = port.name;
    config.adapter = adapter_details(port_identity(port.name));
    if (s.code) config.code = s.code->bytes();
    config.agent = s.agent;
    config.table_from = s.table_from;
    config.wait_seconds = s.options.wait_seconds;
    if (s.options.baud) config.data_baud = *s.options.baud;
    config.quiet_line_first = next_device;
    if (next_device && !s.options.quiet) err.print("qzflash: waiting for the next device\n");
    config.read_table = s.options.read_table;
    if (s.image) {
        image = *s.image;
        if (s.table_json)
            image->show_plan = [&s, &port](const Plan& plan) { s.table_json->print("%s", plan_json(plan, port.name).c_str()); };
        config.image = &*image;
    }
    config.show_table = [&out, &s, &port](const RecordBytes& record) {
        if (s.table_json) {
            print_partition_table_json(*s.table_json, port.name, record);
            return;
        }
        out.print("\n");
        print_partition_table(out, record);
    };
    config.quiet_when_idle = s.station;
    if (record) {
        if (s.image) {
            record->partitions.emplace();
            config.partition_done = [record](const PartitionOutcome& p) { record->partitions->push_back(p); };
        }
        config.table_read = [record](const RecordBytes& table) { record->table_read = table; };
        config.table_to_write = [record](const RecordBytes& table) {
            record->user_code1_written = decode_partitions_info(table).user_code1;
        };
    }
    return config;
}

// One run on one port: the port line, the probe, the banner, the upgrade (or
// the table read) and the verdict, exactly as a plain run prints them; the
// timings go to `err`, the trace to its file.
RunOutcome run_port(const RunSettings& s, const std::optional<std::string>& argument, Console& shown_out,
                    Console& err, bool next_device = false, BoardRecord* record = nullptr) {
    RunOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const auto started_utc = std::chrono::system_clock::now();
    MessageTap out(shown_out);
    // A slot pinned to an adapter finds its port again for every board.
    const std::string_view port_argument = argument ? std::string_view(*argument) : DEFAULT_PORT;
    PortName port;
    if (is_pinned_port(port_argument)) {
        port.name = resolve_pinned_port(list_ports(), port_argument);
        port.acceptable = !port.name.empty();
        if (!port.acceptable) port.name = std::string(port_argument) + " (no such adapter present)";
    } else {
        port = port_name_for(port_argument);
    }
    if (record) {
        *record = *s.log_template;
        record->time = utc_timestamp(started_utc);
        record->port = argument ? *argument : std::string(DEFAULT_PORT);
        record->device = port.name;
    }
    // The record's result, once the run has ended.
    auto settle = [&](const PhaseSeconds& seconds) {
        if (!record) return;
        record->status = outcome.status;
        record->meaning = status_meaning(outcome.status);
        record->message = out.message();
        record->seconds = seconds;
        record->seconds.total = outcome.seconds;
        const PortInfo identity = port_identity(port.name);
        record->usb = {identity.usb_id, identity.serial, identity.location};
    };
    out.print(argument ? MSG_CONFIG_PORT : MSG_DEFAULT_PORT, port.name.c_str());

    SerialPort serial(port.name, out);
    if (!port.acceptable || serial.open(BAUD_BOOT) != 0) {
        out.print(MSG_CANNOT_OPEN_PORT, port.name.c_str());
        if (const std::string adapter = adapter_details(port_identity(port.name)); !adapter.empty())
            out.print(MSG_ADAPTER, adapter.c_str());
        // A station's port that is away between boards is no news.
        if (!next_device) {
            if (const auto spelt = port_spelling(port_argument))
                err.print(MSG_PORT_SPELLING_HINT, spelt->c_str());
            err.print("%s", MSG_PORT_LIST_HINT);
        }
        outcome.status = EXIT_PORT_REFUSED;
        outcome.port_trouble = true;
        // A station's port that is away between boards counts once, not on every retry.
        outcome.counted = !next_device;
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        settle({});
        outcome.message = out.message();
        return outcome;
    }
    serial.close();
    out.print(MSG_BANNER, BANNER_DEVICE, FIRMWARE_FORMAT_VERSION);
    if (!s.options.quiet)
        if (const std::string note = adapter_latency_note(port.name); !note.empty()) err.print("%s", note.c_str());

    std::vector<LineObserver*> observers;
    std::unique_ptr<TraceWriter> trace;
    if (s.trace) {
        // Several ports' lines start with the port as the user named it, as on the console.
        const std::string prefix = std::string(argument ? *argument : std::string(DEFAULT_PORT)) + "  ";
        trace = std::make_unique<TraceWriter>(*s.trace, s.trace_prefix ? prefix : "", s.options.trace_all);
        observers.push_back(trace.get());
    }
    TimingReport timings(err, "qzflash: ", static_cast<std::uint32_t>(s.agent.size()),
                         s.code ? s.code->size() : 0, !s.options.quiet);
    observers.push_back(&timings);
    MonitoredLink link(serial, port.name, observers);

    std::optional<ImageWrite> image;
    const UpgradeConfig config = upgrade_config(s, port, next_device, out, err, record, image);
    outcome.status = upgrade_run(link, out, config);
    if (record) record->line = link.line_health().figures();
    if (outcome.status == EXIT_DONE) {
        // A table read (or a plan) ends its last line; an upgrade's verdict stays as it always was.
        if (s.options.read_table || s.options.plan) out.print("\r\n");
        else out.print("%s%s", MSG_SUCCESS_PREFIX, success_text());
    } else if (outcome.status != EXIT_INTERRUPTED) {
        out.print("%s", MSG_FAILED);
    }
    link.close();
    timings.finish(link.elapsed_ms());
    if (trace) trace->flush();
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (timings.code_seconds() && *timings.code_seconds() > 0)
        outcome.code_bytes_per_s = timings.code_length() / *timings.code_seconds();
    // Stopped while no device had answered: the end of a station's run, not a failed board.
    outcome.counted = !(outcome.status == EXIT_INTERRUPTED && !timings.device_answered());
    outcome.port_trouble = outcome.status == EXIT_PORT_LOST;
    if (outcome.port_trouble && next_device && !timings.device_answered()) outcome.counted = false;
    settle(timings.phases());
    outcome.message = out.message();
    return outcome;
}

void print_help(Console& out) {
    out.print("%s", help_text(MSG_HELP_TEXT).c_str());
    out.print("\nExit status:\n");
    for (const ExitStatusRow& row : EXIT_STATUS_TABLE)
        out.print("  %-6s %.*s\n", exit_statuses_text(row).c_str(),
                  static_cast<int>(row.cause.size()), row.cause.data());
}

void print_version(Console& out) {
    out.print(MSG_VERSION, qz::PROJECT_VERSION);
    out.print("upgrade agent: built-in %s (%s), %s\n", upgrade_agent_is_placeholder() ? "placeholder" : "vendor's agent",
              upgrade_agent_source(), describe_agent(upgrade_agent()).c_str());
}

int list_serial_ports(Console& out, Console& err) {
    const std::vector<PortInfo> ports = list_ports();
    if (ports.empty()) err.print("qzflash: no serial ports found\n");
    for (const PortInfo& p : ports) {
        const std::string forms = pinned_forms(p);
        out.print("%s%s%s\n", format_port_line(p).c_str(), forms.empty() ? "" : "  ", forms.c_str());
    }
    return EXIT_DONE;
}

// The user-code file's checks, before any port is opened: a refused file
// gets its line on standard output, then the cause on standard error. The
// file is read whole here, and the upgrade flashes these bytes.
int check_code_file(const std::string& path, std::optional<UserCodeFile>& file, Console& out, Console& err) {
    if (char_count(path) > MAX_PATH_CHARS) {
        out.print(MSG_PATH_TOO_LONG, path.c_str());
        return EXIT_FILE_REFUSED;
    }
    file = UserCodeFile::load(path);
    if (file->ok()) return EXIT_DONE;
    if (const char* line = refusal_line(*file)) out.print("%s", line);
    err.print(MSG_CODE_FILE_REFUSED, path.c_str(), file->reason().c_str());
    return EXIT_FILE_REFUSED;
}

// Reads a file given with an option (--image, --partition) whole, before any
// port opens; a refused file is told on standard error with its cause.
std::optional<std::vector<std::uint8_t>> read_given_file(const std::string& option, const std::string& path,
                                                         Console& err) {
    FileContent content = read_file_content(path, FLASH_ADDRESS_LIMIT);
    std::string why;
    if (content.kind == FileContent::Kind::missing) why = "No such file or directory";
    else if (content.kind == FileContent::Kind::folder) why = "Is a directory";
    else if (content.kind == FileContent::Kind::other) why = "not a regular file";
    else if (content.read_failed) why = content.error_words;
    else if (content.over_limit) why = "larger than any flash of this family (16 MiB)";
    else if (content.bytes.empty()) why = "empty";
    if (why.empty()) return std::move(content.bytes);
    err.print("qzflash: %s %s: %s\n", option.c_str(), path.c_str(), why.c_str());
    return std::nullopt;
}

// What --image or --partition write, read and checked before any port opens.
struct ImageFiles {
    std::vector<std::uint8_t> image;
    std::vector<std::vector<std::uint8_t>> parts;
    ImageWrite write;
};

int load_image_files(const Options& options, ImageFiles& files, Console& err) {
    ImageWrite& w = files.write;
    w.options.all = options.all;
    w.options.with_bootloader = options.with_bootloader;
    w.plan_only = options.plan;
    if (!options.image_path.empty()) {
        auto bytes = read_given_file("--image", options.image_path, err);
        if (!bytes) return EXIT_FILE_REFUSED;
        files.image = std::move(*bytes);
        const ImageCheck check = check_image(files.image);
        if (!check.record) {
            err.print("qzflash: --image %s: %s\n", options.image_path.c_str(), check.error.c_str());
            return EXIT_FILE_REFUSED;
        }
        w.image = files.image;
        w.image_record = check.record;
        return EXIT_DONE;
    }
    files.parts.reserve(options.partitions.size());
    for (const auto& [name, path] : options.partitions) {
        auto bytes = read_given_file("--partition " + name + "=", path, err);
        if (!bytes) return EXIT_FILE_REFUSED;
        files.parts.push_back(std::move(*bytes));
        PartitionFile f;
        f.index = *writable_partition(name);
        f.path = path;
        f.bytes = files.parts.back();
        for (const auto& [version_of, version] : options.partition_versions)
            if (version_of == name) f.version = version;
        w.files.push_back(f);
    }
    return EXIT_DONE;
}

// --report LOG...: reads every log whole, then prints one summary.
int report_logs(const Options& options, Console& out, Console& err) {
    std::vector<std::string> texts;
    for (const std::string& path : options.positionals) {
        FileContent content = read_file_content(path, UINT32_MAX);
        if (content.kind != FileContent::Kind::regular || content.read_failed || content.over_limit) {
            const std::string why = content.kind == FileContent::Kind::missing  ? "No such file or directory"
                                    : content.kind == FileContent::Kind::folder ? "Is a directory"
                                    : content.kind == FileContent::Kind::other  ? "not a regular file"
                                    : content.over_limit                        ? "larger than 4 GiB"
                                                                                : content.error_words;
            err.print("qzflash: --report %s: %s\n", path.c_str(), why.c_str());
            return EXIT_FILE_REFUSED;
        }
        texts.emplace_back(content.bytes.begin(), content.bytes.end());
    }
    const LogReport report = summarise_logs(texts);
    if (report.skipped_lines)
        err.print("qzflash: --report: %u line%s that %s not a board's record left out\n", report.skipped_lines,
                  report.skipped_lines == 1 ? "" : "s", report.skipped_lines == 1 ? "is" : "are");
    out.print("%s", (options.json ? report_json(report) : report_text(report)).c_str());
    return EXIT_DONE;
}

// The line telling that a board's record could not be written.
void print_log_failure(Console& err, const std::string& log, const std::string& reason, const BoardRecord& board) {
    err.print("qzflash: --log %s: %s; the board on %s (status %d) is not logged\n", log.c_str(), reason.c_str(),
              board.port.c_str(), board.status);
}

// What a run holds from the command line's files for its whole length: the
// settings point into it.
struct RunInputs {
    std::optional<UserCodeFile> code;
    ImageFiles image_files;
    AgentImage agent;
    std::vector<std::string> ports;
    std::unique_ptr<BoardLog> log;
    BoardRecord log_template;
    std::unique_ptr<TraceFile> trace;
};

// The files of the command line, checked and read before any port is
// opened: the user-code file, or the image and partition files; the agent;
// the image for --table-from. Then the ports, in the order given.
int load_inputs(const Options& options, RunSettings& settings, RunInputs& inputs, Console& out, Console& err) {
    std::size_t port_positional = 0;
    if (options.writes_partitions()) {
        // The one argument is the port: a file there is a user-code file given by mistake.
        if (!options.positionals.empty() &&
            read_file_content(options.positionals[0], 0).kind == FileContent::Kind::regular) {
            err.print("qzflash: %s is a file, not a port: a user-code file does not go with %s (give "
                      "--partition user_code1=%s)\n%s",
                      options.positionals[0].c_str(), options.image_path.empty() ? "--partition" : "--image",
                      options.positionals[0].c_str(), MSG_USAGE);
            return EXIT_USAGE;
        }
        if (const int status = load_image_files(options, inputs.image_files, err); status != EXIT_DONE) return status;
        settings.image = &inputs.image_files.write;
    } else if (!options.read_table) {
        if (const int status = check_code_file(options.positionals[0], inputs.code, out, err); status != EXIT_DONE)
            return status;
        settings.code = &*inputs.code;
        port_positional = 1;
    }
    // The agent file is checked with the user-code file, before any port is opened.
    if (!options.agent_path.empty()) {
        inputs.agent = load_agent_file(options.agent_path);
        if (!inputs.agent.error.empty()) {
            err.print("qzflash: %s\n", inputs.agent.error.c_str());
            return EXIT_FILE_REFUSED;
        }
        settings.agent = inputs.agent.bytes;
    }
    if (!options.table_from.empty()) {
        TableFromImage table = load_table_from(options.table_from);
        if (!table.record) {
            err.print("qzflash: %s\n", table.error.c_str());
            return EXIT_FILE_REFUSED;
        }
        settings.table_from = table.record;
    }
    if (options.positionals.size() > port_positional) inputs.ports.push_back(options.positionals[port_positional]);
    inputs.ports.insert(inputs.ports.end(), options.ports.begin(), options.ports.end());
    return EXIT_DONE;
}

// The files a run writes: the log opens before any port (a station that
// cannot keep its record flashes nothing), and the trace.
int open_outputs(const Options& options, RunSettings& settings, RunInputs& inputs, Console& err) {
    if (!options.log_path.empty()) {
        std::string error;
        inputs.log = BoardLog::open(options.log_path, error);
        if (!inputs.log) {
            err.print("qzflash: --log %s: %s\n", options.log_path.c_str(), error.c_str());
            return EXIT_LOG_NOT_OPENED;
        }
        if (settings.code)
            inputs.log_template = board_template(options, settings.code->path(), settings.code->bytes(), settings.agent);
        else if (!options.image_path.empty())
            inputs.log_template = board_template(options, options.image_path, inputs.image_files.image, settings.agent);
        else inputs.log_template = board_template(options, {}, {}, settings.agent);
        settings.log_template = &inputs.log_template;
    }
    if (!options.trace_path.empty()) {
        std::string error;
        inputs.trace = TraceFile::create(options.trace_path, error);
        if (!inputs.trace) {
            err.print("qzflash: --trace %s\n", error.c_str());
            return EXIT_USAGE;
        }
        settings.trace = inputs.trace.get();
        settings.trace_prefix = inputs.ports.size() > 1;
    }
    return EXIT_DONE;
}

// One board on one port (or none given: the default port), logged.
int run_single(const Options& options, RunSettings& settings, RunInputs& inputs, Console& out, Console& err) {
    std::optional<std::string> argument;
    if (!inputs.ports.empty()) argument = inputs.ports[0];
    BoardRecord board;
    // With --read-table --json standard output holds the table alone; every other line goes to standard error.
    const bool table_json = (options.read_table || options.plan) && options.json;
    if (table_json) settings.table_json = &out;
    const int status =
        run_port(settings, argument, table_json ? err : out, err, false, inputs.log ? &board : nullptr).status;
    if (inputs.log) {
        if (const std::string error = inputs.log->append(board_log_line(board)); !error.empty()) {
            print_log_failure(err, options.log_path, error, board);
            return EXIT_LOG_NOT_WRITTEN;
        }
    }
    return status;
}

// Several ports, --repeat or --watch: a station, its boards logged, its
// summary at the end.
int run_station_mode(const Options& options, RunSettings& settings, RunInputs& inputs, Console& out, Console& err) {
    settings.station = true;
    // On a terminal the operator's screen replaces the boards' notes; when
    // standard output is that terminal too, it also replaces the PASS and FAIL lines.
    const TerminalInfo terminal = terminal_info();
    std::unique_ptr<StationScreen> screen;
    if (terminal.stderr_terminal) screen = std::make_unique<StationScreen>(err, terminal.colour);
    const bool board_lines = !(screen && terminal.stdout_same_terminal);
    BoardLog* const log = inputs.log.get();

    // A board whose line cannot be written ends the station: the boards being
    // flashed finish, and none starts after them. Its line is told at once,
    // or, while the screen is shown (the boards' notes do not reach the
    // terminal then), after the screen's last frame.
    std::atomic<bool> log_failed{false};
    std::mutex unlogged_lock;
    StringConsole unlogged;
    auto logged = [&](RunOutcome outcome, const BoardRecord& board, Console& e) {
        if (log && outcome.counted) {
            if (const std::string error = log->append(board_log_line(board)); !error.empty()) {
                log_failed.store(true);
                request_stop_when_idle();
                if (screen) {
                    std::lock_guard<std::mutex> guard(unlogged_lock);
                    print_log_failure(unlogged, options.log_path, error, board);
                } else {
                    print_log_failure(e, options.log_path, error, board);
                }
            }
        }
        return outcome;
    };
    auto stop_requested = [&log_failed] { return interrupt_requested() || log_failed.load(); };

    std::vector<PortSummary> results;
    if (options.watch) {
        WatchConfig watch;
        watch.match = options.match;
        watch.count = options.count;
        watch.list = [] { return list_ports(); };
        watch.stop_requested = stop_requested;
        watch.screen = screen.get();
        watch.board_lines = board_lines;
        if (!options.quiet) err.print("qzflash: watching for boards; Ctrl-C ends\n");
        results = run_watch(
            watch,
            [&](const std::string& slot, const std::string& port, Console& o, Console& e) {
                // A slot named by its USB location finds its port again, as a pinned one does.
                BoardRecord board;
                const std::string argument = is_pinned_port(slot) ? slot : port;
                return logged(run_port(settings, argument, o, e, false, log ? &board : nullptr), board, e);
            },
            out, err);
    } else {
        StationConfig station;
        station.ports = inputs.ports.empty() ? std::vector<std::string>{std::string(DEFAULT_PORT)} : inputs.ports;
        station.repeat = options.repeat;
        station.stop_requested = stop_requested;
        station.screen = screen.get();
        station.board_lines = board_lines;
        results = run_station(
            station,
            [&](const std::string& port, Console& o, Console& e, unsigned run) {
                BoardRecord board;
                return logged(run_port(settings, port, o, e, run > 0, log ? &board : nullptr), board, e);
            },
            out, err);
    }

    screen.reset();  // its last frame stays above the summary
    err.write(unlogged.text());
    err.print("\n%s", summary_table(results).c_str());
    if (interrupt_requested()) {
        std::string cut;
        for (const PortSummary& p : results)
            if (p.cut) cut += (cut.empty() ? "" : ", ") + p.port;
        if (cut.empty()) err.print("qzflash: stopped between boards: no board was cut\n");
        else err.print("qzflash: stopped: a board was cut on %s (see its FAIL line)\n", cut.c_str());
    }
    if (log_failed) {
        err.print("qzflash: --log %s: stopped, since a board's line could not be written\n", options.log_path.c_str());
        return EXIT_LOG_NOT_WRITTEN;
    }
    return station_status(results);
}

}  // namespace

int qzflash_main(const std::vector<std::string>& args, Console& out, Console& err,
                 std::span<const std::uint8_t> agent) {
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.error.empty()) {
        err.print("qzflash: %s\n%s", parsed.error.c_str(), MSG_USAGE);
        return EXIT_USAGE;
    }
    const Options& options = parsed.options;
    if (options.help) {
        print_help(out);
        return EXIT_DONE;
    }
    if (options.version) {
        print_version(out);
        return EXIT_DONE;
    }
    if (options.list_ports) return list_serial_ports(out, err);
    if (options.report) return report_logs(options, out, err);

    RunSettings settings;
    settings.options = options;
    settings.agent = agent;
    RunInputs inputs;
    if (const int status = load_inputs(options, settings, inputs, out, err); status != EXIT_DONE) return status;
    if (const int status = open_outputs(options, settings, inputs, err); status != EXIT_DONE) return status;
    if (options.agent_path.empty() && upgrade_agent_is_placeholder() && !options.quiet)
        err.print("qzflash: note: the built-in upgrade agent is our placeholder; a real device stops answering after "
                  "the agent stage (give the vendor's agent with --agent FILE)\n");
    if (inputs.ports.size() <= 1 && !options.repeat && !options.watch)
        return run_single(options, settings, inputs, out, err);
    return run_station_mode(options, settings, inputs, out, err);
}

}  // namespace qz::flash
