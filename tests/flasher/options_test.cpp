// The option parser and the help text made from the option table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flasher/options.h"

using namespace qz::flash;
using ::testing::HasSubstr;

namespace {
// Only text that ends in a newline becomes a line; anything after the last newline is dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1) lines.push_back(text.substr(s, e - s));
    return lines;
}
}  // namespace

TEST(Options, PositionalsAndOptionsInAnyOrder) {
    auto r = parse_options({"--trace", "t.txt", "user.bin", "-q", "COM3", "--port=COM4", "--ports", "COM5,COM6",
                            "--wait", "2.5", "--agent", "a.bin", "--repeat", "--table-from", "image.bin",
                            "--baud=2000000"});
    ASSERT_EQ(r.error, "");
    const Options& o = r.options;
    EXPECT_EQ(o.positionals, (std::vector<std::string>{"user.bin", "COM3"}));
    // --port and --ports add to one list in the order given. The positional COM3 is not merged
    // into it by the parser.
    EXPECT_EQ(o.ports, (std::vector<std::string>{"COM4", "COM5", "COM6"}));
    EXPECT_EQ(o.trace_path, "t.txt");
    EXPECT_FALSE(o.trace_all);
    EXPECT_TRUE(o.quiet);
    EXPECT_TRUE(o.repeat);
    EXPECT_EQ(o.agent_path, "a.bin");
    EXPECT_EQ(o.table_from, "image.bin");
    EXPECT_DOUBLE_EQ(*o.wait_seconds, 2.5);
    EXPECT_EQ(o.baud, 2000000u);

    // After "--" a word with a leading dash is taken as a file name, not as an option.
    auto dashes = parse_options({"--", "-odd-name.bin"});
    EXPECT_EQ(dashes.error, "");
    EXPECT_EQ(dashes.options.positionals, std::vector<std::string>{"-odd-name.bin"});
    // "t" must be taken as the value of --trace-all: left as a positional it would stand beside
    // COM3, and --read-table refuses two.
    auto all = parse_options({"--trace-all", "t", "--read-table", "COM3"});
    EXPECT_EQ(all.error, "");
    EXPECT_TRUE(all.options.trace_all);
    EXPECT_TRUE(all.options.read_table);
}

TEST(Options, UsageErrors) {
    // Each case pairs the arguments with a part of the message, so the wording around it may
    // change. Several sit just outside a rule: --wait refuses 0, the speeds 300 and 20000000 lie
    // on either side of the allowed range, 2e6 is refused though its value would be in range, and
    // 403:6001 fails because its first half has three digits, not four.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"user.bin", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x", "user.bin"}, "unknown option '-x'"},
        {{"user.bin", "--trace"}, "--trace needs a value (FILE)"},
        {{"user.bin", "--wait", "0"}, "--wait: '0' is not a number"},
        {{"user.bin", "--wait", "soon"}, "--wait: 'soon' is not a number"},
        {{"user.bin", "--baud", "fast"}, "--baud: 'fast' is not a speed from 9600 to 12000000 baud"},
        {{"user.bin", "--baud", "300"}, "--baud: '300' is not a speed"},
        {{"user.bin", "--baud", "20000000"}, "--baud: '20000000' is not a speed"},
        {{"user.bin", "--baud", "2e6"}, "--baud: '2e6' is not a speed"},
        {{"user.bin", "--ports", "COM3,,COM4"}, "--ports: an empty port name"},
        {{"user.bin", "--quiet=yes"}, "--quiet takes no value"},
        {{}, "no user-code file given"},
        {{"-q"}, "no user-code file given"},
        {{"user.bin", "COM3", "COM4"}, "unexpected argument 'COM4'"},
        {{"--read-table", "user.bin", "COM3"}, "--read-table takes no user-code file"},
        {{"--read-table", "--repeat"}, "do not go together"},
        {{"--read-table", "--table-from", "image.bin"}, "--read-table and --table-from do not go together"},
        {{"user.bin", "--json"}, "--json goes with --report, --read-table or --plan"},
        {{"--read-table", "--json", "COM3", "--port", "COM4"}, "--json reads the table of one device"},
        {{"--read-table", "--log", "s.log"}, "--read-table and --log do not go together"},
        {{"user.bin", "--log="}, "--log: an empty file name"},
        {{"--report"}, "--report needs at least one log file"},
        {{"user.bin", "--count", "2"}, "--match and --count go with --watch"},
        {{"user.bin", "--watch", "COM3"}, "--watch finds its ports: give no port"},
        {{"user.bin", "--watch", "--repeat"}, "--watch goes with neither"},
        {{"user.bin", "--watch", "--match", "0403:6001,403:6001"}, "--match: '403:6001' is not a USB id"},
        {{"user.bin", "--watch", "--count", "0"}, "--count: '0' is not a number of boards"},
        {{"user.bin", "--watch", "--count", "-3"}, "--count: '-3' is not a number of boards"},
        {{"--report", "a.log", "--port", "COM3"}, "--report takes only log files"},
    };
    // The argument count printed on failure tells apart the two cases that expect the same
    // message, the empty list and "-q" alone.
    for (const auto& [args, error] : cases) EXPECT_THAT(parse_options(args).error, HasSubstr(error)) << args.size();
    // Asking for help or the port list needs nothing else.
    EXPECT_EQ(parse_options({"-h"}).error, "");
    EXPECT_EQ(parse_options({"--list-ports"}).error, "");
    // With a single port --json is accepted; the case above that adds --port COM4 to COM3 is
    // refused because the output describes one device.
    EXPECT_EQ(parse_options({"--read-table", "--json", "COM3"}).error, "");
    auto watch = parse_options({"user.bin", "--watch", "--match", "0403:6001,2e8a:000A", "--count", "12"});
    EXPECT_EQ(watch.error, "");
    // The ids are split at the comma and keep the case in which they were typed.
    EXPECT_EQ(watch.options.match, (std::vector<std::string>{"0403:6001", "2e8a:000A"}));
    EXPECT_EQ(watch.options.count, 12u);
    auto report = parse_options({"--report", "--json", "a.log", "b.log"});
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.options.positionals, (std::vector<std::string>{"a.log", "b.log"}));
}

TEST(Options, HelpListsEveryOptionInOneFormat) {
    std::string help = help_text("\nWhat it does.\n");
    // The width is checked before the loop below, which joins lines and so makes them longer.
    for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 79u) << line;
    // Descriptions continue on lines of their own, indented to their column.
    const std::string continuation = "\n" + std::string(28, ' ');
    // Joining the continuation lines lets a description broken over several lines be found as the
    // single string in the table. The loop ends because each pass takes out one line break.
    for (std::size_t at; (at = help.find(continuation)) != std::string::npos;) help.replace(at, continuation.size(), " ");
    for (const OptionSpec& o : OPTION_TABLE) {
        // The four spaces take the place of a short name such as "-q, ", which keeps the long
        // names in one column.
        std::string left = std::string("  ") + (o.short_name ? std::string(o.short_name) + ", " : "    ") + o.long_name;
        if (o.value_name) left += std::string(" ") + o.value_name;
        // The newline ties the match to the start of a line, and the space at the end keeps a name
        // from matching the beginning of a longer one.
        EXPECT_THAT(help, HasSubstr("\n" + left + " ")) << o.long_name;
        EXPECT_THAT(help, HasSubstr(o.help));
    }
}
