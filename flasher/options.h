#pragma once
// qzflash's options. The positional command line (<user-code file> [port])
// is unchanged; everything else comes as options, before or after the
// positional arguments. One table holds every option: the parser and the
// help text are both made from it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::flash {

struct OptionSpec {
    const char* short_name;  // "-h", or nullptr
    const char* long_name;   // "--help"
    const char* value_name;  // "FILE" for an option that takes a value, else nullptr
    const char* help;
};

// Every option, in the order --help lists them.
extern const std::vector<OptionSpec> OPTION_TABLE;

struct Options {
    bool help = false;
    bool version = false;
    bool list_ports = false;
    bool quiet = false;
    bool read_table = false;
    bool repeat = false;
    std::string trace_path;      // --trace / --trace-all FILE
    bool trace_all = false;      // the whole payload of each frame
    std::string agent_path;      // --agent FILE
    std::string table_from;      // --table-from IMAGE
    std::string log_path;        // --log FILE
    bool report = false;         // --report LOG...: the positionals are logs
    bool json = false;
    bool watch = false;               // --watch: boards found as they are plugged in
    std::vector<std::string> match;   // --match VID:PID,...
    unsigned count = 0;               // --count N
    std::optional<double> wait_seconds;
    std::optional<std::uint32_t> baud;  // --baud N: the agent's speed for the transfers
    std::string image_path;  // --image IMAGE
    // --partition NAME=FILE, in the order given; NAME is an entry of the record.
    std::vector<std::pair<std::string, std::string>> partitions;
    // --partition-version NAME=N
    std::vector<std::pair<std::string, std::uint32_t>> partition_versions;
    bool with_bootloader = false;  // --with-bootloader
    bool all = false;              // --all: write what the device already holds too
    bool plan = false;             // --plan: print what would be written, write nothing
    // --image or --partition: the positional argument is the port alone.
    bool writes_partitions() const { return !image_path.empty() || !partitions.empty(); }
    std::vector<std::string> ports;        // --port / --ports, in the order given
    std::vector<std::string> positionals;  // <user-code file> [port], or [port] with --read-table, --image, --partition
};

// The speeds --baud takes.
inline constexpr std::uint32_t MIN_DATA_BAUD = 9600;
inline constexpr std::uint32_t MAX_DATA_BAUD = 12000000;

struct ParsedOptions {
    Options options;
    std::string error;  // a usage error's text; empty when the command line is good
};

// Parses argv[1..]. "--" ends the options; "--name=value" and "--name value"
// are both taken. Checks the combinations too (a file given where none is
// wanted, several ports with --read-table and so on).
ParsedOptions parse_options(int argc, char** argv);
ParsedOptions parse_options(const std::vector<std::string>& args);

// The --help text: the usage lines, `description` and the options.
std::string help_text(std::string_view description);

}  // namespace qz::flash
