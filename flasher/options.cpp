/*
 * Turns the command line into an Options value or a one-line error text; nothing is thrown for bad
 * input. parse_options looks each option up in OPTION_TABLE, fetches its value if the row asks for
 * one, and hands both to apply, which checks and stores it. Only after the last word does
 * check_combination judge whether the options fit together, because they may come in any order.
 * help_text is built from the same table. A new option therefore needs a row there and a branch in
 * apply, which passes over a name it has no branch for.
 */
#include "flasher/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "flasher/image_plan.h"

namespace qz::flash {

// The third field does two jobs: it is the placeholder shown in the help, and its presence makes
// parse_options take a value. Rows appear in the help in this order.
const std::vector<OptionSpec> OPTION_TABLE = {
    {"-h", "--help", nullptr, "show this help and exit"},
    {"-V", "--version", nullptr, "show the version of qzflash and of its built-in upgrade agent, and exit"},
    {nullptr, "--list-ports", nullptr, "list the serial ports present, and exit"},
    {nullptr, "--port", "PORT",
     "flash through PORT; give it several times to flash several devices at once; usb-serial:SERIAL or "
     "usb-path:LOCATION (as --list-ports shows) names the USB adapter instead, found again for every board"},
    {nullptr, "--ports", "P1,P2,...", "the same as --port P1 --port P2 ..."},
    {nullptr, "--repeat", nullptr,
     "after each upgrade, wait for the next device on the same port, until Ctrl-C (a production line station)"},
    {nullptr, "--watch", nullptr,
     "flash every USB serial port that appears as a new board, each on its own thread, until Ctrl-C (boards with "
     "their own USB-serial chip)"},
    {nullptr, "--match", "VID:PID,...", "with --watch: only ports of these USB ids, e.g. 0403:6001"},
    {nullptr, "--count", "N", "with --watch: stop after N boards"},
    {nullptr, "--log", "FILE",
     "append one line of JSON per board to FILE: the time, the slot, the result, the timings, the files (a station's "
     "record)"},
    {nullptr, "--report", nullptr, "summarise the --log files given as arguments (boards, yield, causes, times), and exit"},
    {nullptr, "--json", nullptr,
     "with --report: the summary as JSON; with --read-table: the table as one JSON object on standard output (as "
     "qzkit inspect --json describes a record, for qzkit diff), every other line on standard error; with --plan: "
     "the plan as one JSON object, the same way"},
    {nullptr, "--read-table", nullptr,
     "read the device's partition table, print it and reset the device; writes nothing, needs no file"},
    {nullptr, "--baud", "N",
     "ask the upgrade agent for N baud instead of 921600 for the partition table and the user code (the line "
     "time of a transfer falls with the speed; the adapter, the cable and the device must all take it)"},
    {nullptr, "--wait", "SECONDS", "give up waiting for the device's reset after SECONDS (exit status 15)"},
    {nullptr, "--image", "IMAGE",
     "write a whole layout-v2 image (qzkit mf -f v2, or a saved flash) instead of user code: each partition its "
     "table lists, in address order, then the table; a partition the device's table already lists the same "
     "(address, size, CRC, version) is skipped; the NV area is never written"},
    {nullptr, "--with-bootloader", nullptr,
     "with --image: write the image's first 8 KiB (the bootloader) too; it may be the code that answers the "
     "handshake, and a failed write of it needs a hardware programmer"},
    {nullptr, "--partition", "NAME=FILE",
     "write FILE as partition NAME (user_code1, asr_cmd_model, dnn_model, voice, user_file) into the device's "
     "present layout, its table entry patched; may be given several times"},
    {nullptr, "--partition-version", "NAME=N", "with --partition NAME: set the entry's version to N"},
    {nullptr, "--all", nullptr, "with --image or --partition: write every partition, also those the device holds"},
    {nullptr, "--plan", nullptr,
     "with --image or --partition: read the device's table, print what would be written, skipped or refused, reset "
     "the device and write nothing (--json: the plan as one object)"},
    {nullptr, "--table-from", "IMAGE",
     "when the device's partition table is erased or damaged, write the one of IMAGE (a make-firmware image or a "
     "saved flash) instead, patched for the new user code; refused when the device's own table is valid and differs"},
    {nullptr, "--agent", "FILE", "load this upgrade agent (18624 bytes) instead of the built-in one"},
    {nullptr, "--trace", "FILE", "write every event on the line to FILE (payloads: first 64 bytes)"},
    {nullptr, "--trace-all", "FILE", "the same as --trace, with whole payloads"},
    {"-q", "--quiet", nullptr, "no timings and no notes on standard error"},
};

namespace {

// Names must match in full; abbreviations are not accepted. The short name is tested for null
// first, since comparing a string_view with a null pointer is undefined.
const OptionSpec* find_option(std::string_view word) {
    for (const OptionSpec& o : OPTION_TABLE)
        if (word == o.long_name || (o.short_name && word == o.short_name)) return &o;
    return nullptr;
}

std::optional<double> parse_seconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "5s" is refused. strtod also reads "inf" and "nan", which
    // isfinite rejects.
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

// Returns an empty string on success, otherwise the message for the user. It compares long names
// only, so "-q" and "--quiet" meet in one branch; value is empty for options that take none.
std::string apply(Options& o, const OptionSpec& spec, const std::string& value) {
    const std::string_view name = spec.long_name;
    if (name == "--help") o.help = true;
    else if (name == "--version") o.version = true;
    else if (name == "--list-ports") o.list_ports = true;
    else if (name == "--quiet") o.quiet = true;
    else if (name == "--read-table") o.read_table = true;
    else if (name == "--repeat") o.repeat = true;
    else if (name == "--agent") o.agent_path = value;
    else if (name == "--table-from") o.table_from = value;
    else if (name == "--image") {
        // An empty path in Options stands for "not given", so "--image=" must be refused here or
        // it would pass as if the option were absent.
        if (value.empty()) return "--image: an empty file name";
        o.image_path = value;
    } else if (name == "--with-bootloader") o.with_bootloader = true;
    else if (name == "--all") o.all = true;
    else if (name == "--plan") o.plan = true;
    else if (name == "--partition" || name == "--partition-version") {
        // Splits at the first "=", so the file name may contain more of them: "voice=a=b.bin"
        // gives the partition voice and the file a=b.bin.
        const std::size_t eq = value.find('=');
        const std::string part = value.substr(0, eq);
        const std::string rest = eq == std::string::npos ? std::string() : value.substr(eq + 1);
        const std::string form = name == "--partition" ? "NAME=FILE" : "NAME=N";
        if (eq == std::string::npos || rest.empty())
            return std::string(name) + ": '" + value + "' is not " + form;
        // The names in the message are written out by hand, so they must be kept in step with what
        // writable_partition accepts.
        if (!writable_partition(part))
            return std::string(name) + ": '" + part +
                   "' is no partition to write (user_code1, asr_cmd_model, dnn_model, voice, user_file)";
        if (name == "--partition") {
            // One partition can take only one file, so a second --partition with the same name is
            // an error rather than a silent replacement.
            for (const auto& given : o.partitions)
                if (given.first == part) return "--partition: " + part + " is given twice";
            o.partitions.emplace_back(part, rest);
        } else {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(rest.c_str(), &end, 10);
            // strtoull accepts a minus sign and wraps the value round, hence the test of the first
            // character. A number too long for it comes back as its largest value, which the
            // UINT32_MAX limit catches.
            if (*end || rest[0] == '-' || n > UINT32_MAX)
                return "--partition-version: '" + rest + "' is not a version number (0 to 4294967295)";
            o.partition_versions.emplace_back(part, static_cast<std::uint32_t>(n));
        }
    }
    else if (name == "--watch") o.watch = true;
    else if (name == "--match") {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            // Four digits, a colon and four digits make 9 characters. The length is tested first
            // so that item[4] exists; an empty item, as after a trailing comma, fails here too.
            // The cast is needed because isxdigit is undefined for negative char values.
            const bool id = item.size() == 9 && item[4] == ':' &&
                            std::all_of(item.begin(), item.end(), [](char c) { return c == ':' || std::isxdigit(static_cast<unsigned char>(c)); });
            if (!id) return "--match: '" + item + "' is not a USB id VID:PID (four hex digits each)";
            // Items collect over the whole command line, so a second --match adds to the first.
            o.match.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    } else if (name == "--count") {
        char* end = nullptr;
        const unsigned long n = std::strtoul(value.c_str(), &end, 10);
        // 0 is refused because check_combination reads a count of 0 as "not given". The upper
        // limit keeps the conversion to unsigned free of loss where that type has 32 bits.
        if (value.empty() || *end || n == 0 || n > 1000000000 || value[0] == '-')
            return "--count: '" + value + "' is not a number of boards above 0";
        o.count = static_cast<unsigned>(n);
    } else if (name == "--log") {
        // As with --image, an empty log_path means that no log was asked for.
        if (value.empty()) return "--log: an empty file name";
        o.log_path = value;
    } else if (name == "--report") o.report = true;
    else if (name == "--json") o.json = true;
    else if (name == "--trace" || name == "--trace-all") {
        // Both trace options write the same two fields, so the last one given decides the file as
        // well as whether payloads are whole.
        o.trace_path = value;
        o.trace_all = name == "--trace-all";
    } else if (name == "--wait") {
        o.wait_seconds = parse_seconds(value);
        if (!o.wait_seconds) return "--wait: '" + value + "' is not a number of seconds above 0";
    } else if (name == "--baud") {
        std::uint32_t baud = 0;
        // from_chars takes neither leading spaces nor a plus sign and reports overflow through ec;
        // comparing end with the end of the text refuses trailing characters, as in "921600x".
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), baud);
        if (ec != std::errc() || end != value.data() + value.size() || baud < MIN_DATA_BAUD || baud > MAX_DATA_BAUD)
            return "--baud: '" + value + "' is not a speed from " + std::to_string(MIN_DATA_BAUD) + " to " +
                   std::to_string(MAX_DATA_BAUD) + " baud";
        o.baud = baud;
    } else if (name == "--port") {
        if (value.empty()) return "--port: an empty port name";
        // --port and --ports fill the same list, in the order in which they are given.
        o.ports.push_back(value);
    } else if (name == "--ports") {
        // "COM3,COM4" gives COM3, then start moves to 5 and the remainder is COM4. After a
        // trailing comma start equals the length, substr returns an empty string and the item is
        // refused.
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = value.find(',', start);
            std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (item.empty()) return "--ports: an empty port name in '" + value + "'";
            o.ports.push_back(item);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return {};
}

// --image, --partition and what goes with them.
std::string check_partition_options(const Options& o) {
    // Without partitions to write, these options would have nothing to act on; they are refused
    // instead of being ignored, so that a forgotten --image is noticed.
    if (!o.writes_partitions()) {
        if (o.with_bootloader) return "--with-bootloader goes with --image";
        if (o.all) return "--all goes with --image or --partition";
        if (o.plan) return "--plan goes with --image or --partition";
        if (!o.partition_versions.empty()) return "--partition-version goes with --partition";
        return {};
    }
    // Names the option to blame in the messages below. It can name only one, which is enough once
    // the next check has ruled out both being given.
    const std::string what = o.image_path.empty() ? "--partition" : "--image";
    if (!o.image_path.empty() && !o.partitions.empty()) return "--image and --partition do not go together";
    if (o.with_bootloader && o.image_path.empty()) return "--with-bootloader goes with --image";
    for (const auto& v : o.partition_versions) {
        // Checked here and not in apply, because --partition-version may stand before the
        // --partition it belongs to.
        if (std::none_of(o.partitions.begin(), o.partitions.end(), [&](const auto& p) { return p.first == v.first; }))
            return "--partition-version " + v.first + ": give --partition " + v.first + "=FILE too";
    }
    if (o.read_table) return "--read-table and " + what + " do not go together";
    if (!o.table_from.empty())
        return "--table-from and " + what + " do not go together" +
               (o.image_path.empty() ? " (write a whole image with --image)" : " (the image brings its own table)");
    if (o.plan) {
        if (o.repeat || o.watch || !o.log_path.empty()) return "--plan reads one device: no --repeat, --watch or --log";
        // When partitions are written a plain argument can only be a port, so arguments and --port
        // entries are counted together.
        if (o.json && o.positionals.size() + o.ports.size() > 1) return "--json plans for one device: give one port";
    }
    return {};
}

// Reports the first rule that is broken, or an empty string. The order matters: each mode that
// returns early spares the later checks from considering it, and the later ones rely on the
// earlier refusals.
std::string check_combination(const Options& o) {
    // These only show something and exit, so whatever else stands on the line is not judged:
    // "--help --json" is accepted.
    if (o.help || o.version || o.list_ports) return {};
    // In this mode the plain arguments are log files, not a user-code file and a port, so it has
    // to return before those are checked.
    if (o.report) {
        if (o.positionals.empty()) return "--report needs at least one log file";
        if (o.repeat || o.read_table || !o.ports.empty() || !o.log_path.empty())
            return "--report takes only log files (and --json)";
        return {};
    }
    // --report has already returned, so only the other two partners of --json are left to test.
    if (o.json && !o.read_table && !o.plan) return "--json goes with --report, --read-table or --plan";
    // Runs ahead of the --watch and --read-table checks, which can then assume that --image and
    // --partition do not clash with --read-table.
    if (const std::string e = check_partition_options(o); !e.empty()) return e;
    if ((!o.match.empty() || o.count) && !o.watch) return "--match and --count go with --watch";
    if (o.watch) {
        if (o.read_table || o.repeat) return "--watch goes with neither --read-table nor --repeat";
        // One plain argument is allowed, the user-code file, and none when partitions are written;
        // one more would be a port. A valid --watch does not return here, so a missing user-code
        // file is still caught at the end.
        if (!o.ports.empty() || o.positionals.size() > (o.writes_partitions() ? 0u : 1u))
            return "--watch finds its ports: give no port";
    }
    if (o.read_table) {
        // The one plain argument of --read-table is the port, because no file is involved.
        if (o.positionals.size() > 1) return "--read-table takes no user-code file, only a port";
        if (o.repeat) return "--read-table and --repeat do not go together";
        if (!o.table_from.empty()) return "--read-table and --table-from do not go together";
        if (!o.log_path.empty()) return "--read-table and --log do not go together";
        if (o.json && o.positionals.size() + o.ports.size() > 1)
            return "--json reads the table of one device: give one port";
        return {};
    }
    if (o.writes_partitions()) {
        // With --image or --partition the file is already named by the option, so a second plain
        // argument is taken for a misplaced user-code file.
        if (o.positionals.size() > 1)
            return std::string("a user-code file does not go with ") +
                   (o.image_path.empty() ? "--partition (use --partition user_code1=FILE)" : "--image") +
                   ": give only the port";
        return {};
    }
    if (o.positionals.empty()) return "no user-code file given";
    // A file and one port are the most that fit here; the third argument is the one named in the
    // message.
    if (o.positionals.size() > 2)
        return "unexpected argument '" + o.positionals[2] + "' (ports beyond the first are given with --port)";
    return {};
}

}  // namespace

// Stops at the first error, leaving options filled only up to that point, so a caller has to look
// at error before using them.
ParsedOptions parse_options(const std::vector<std::string>& args) {
    ParsedOptions r;
    Options& o = r.options;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-" and an empty word are too short to be options and count as plain arguments.
        if (options_done || word.size() < 2 || word[0] != '-') {
            o.positionals.push_back(word);
            continue;
        }
        // Everything after "--" is a plain argument, which lets a file name begin with a dash:
        // "qzflash -- -code.bin". The "--" itself is not kept.
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> inline_value;
        // Only long options can carry their value after "=". "-q=1" is looked up as it stands and
        // reported as unknown. The split is at the first "=", so "--partition=voice=a.bin" leaves
        // "voice=a.bin" as the value.
        if (std::size_t eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            inline_value = word.substr(eq + 1);
        }
        const OptionSpec* spec = find_option(name);
        if (!spec) {
            r.error = "unknown option '" + word + "'";
            return r;
        }
        std::string value;
        if (spec->value_name) {
            if (inline_value) {
                value = *inline_value;
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like, even with a leading dash: "--log
                // -q" logs to a file called -q. Advancing i keeps the loop from reading it again
                // as an option.
                value = args[++i];
            } else {
                r.error = std::string(spec->long_name) + " needs a value (" + spec->value_name + ")";
                return r;
            }
        } else if (inline_value) {
            // Refused rather than dropped, since "--quiet=0" would otherwise switch quiet on.
            r.error = std::string(spec->long_name) + " takes no value";
            return r;
        }
        r.error = apply(o, *spec, value);
        if (!r.error.empty()) return r;
    }
    r.error = check_combination(o);
    return r;
}

ParsedOptions parse_options(int argc, char** argv) {
    std::vector<std::string> args;
    // Starts at 1 to leave out the program's name.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse_options(args);
}

// The description is inserted as given between the usage lines and the option list, so it has to
// end with its own line break.
std::string help_text(std::string_view description) {
    std::string text =
        "usage: qzflash [options] <user-code file> [port]\n"
        "       qzflash [options] --read-table [port]\n"
        "       qzflash [options] --image IMAGE [port]\n"
        "       qzflash [options] --partition NAME=FILE... [port]\n"
        "       qzflash [options] --watch <user-code file>\n"
        "       qzflash --list-ports\n"
        "       qzflash --report [--json] LOG...\n";
    text += description;
    text += "Options may come before or after the arguments.\n\nOptions:\n";
    for (const OptionSpec& o : OPTION_TABLE) {
        std::string left = "  ";
        // The four spaces are as wide as "-h, ", so the long names line up whether or not there is
        // a short one.
        left += o.short_name ? std::string(o.short_name) + ", " : std::string("    ");
        left += o.long_name;
        if (o.value_name) left += std::string(" ") + o.value_name;
        constexpr std::size_t kColumn = 28;
        // Two spaces at least must separate the name from its description. "      --partition
        // NAME=FILE" is 27 characters long, and 27 + 2 is over 28, so its description starts on
        // the next line.
        if (left.size() + 2 > kColumn) {
            text += left + "\n" + std::string(kColumn, ' ');
        } else {
            text += left + std::string(kColumn - left.size(), ' ');
        }
        // The description wrapped at 79 columns, continued under itself.
        std::string_view rest = o.help;
        // 79 - 28 leaves 51 characters for each line of the description.
        constexpr std::size_t kWidth = 79 - kColumn;
        while (rest.size() > kWidth) {
            // Finds the last space at index 51 or before, so the piece ahead of it has at most 51
            // characters; a space exactly at 51 gives a full line.
            std::size_t cut = rest.rfind(' ', kWidth);
            // When a single word is wider than the column, the cut moves to the next space and the
            // word sticks out instead of being broken.
            if (cut == std::string_view::npos || cut == 0) cut = rest.find(' ');
            // With no space left at all, the remainder is added whole after the loop.
            if (cut == std::string_view::npos) break;
            text.append(rest.substr(0, cut));
            text += "\n" + std::string(kColumn, ' ');
            // Dropping the space as well keeps it from indenting the next line, and makes every
            // round shorten the text, so the loop ends.
            rest.remove_prefix(cut + 1);
        }
        text.append(rest);
        text += "\n";
    }
    return text;
}

}  // namespace qz::flash
