// Option declarations of the front end, parsed in-process.
#include "toolkit/cli/command.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

namespace {

using qz::cli::Command;
using qz::cli::Int;

// Parses `args` (without the program name) against a fresh command.
struct Parsed {
    // `cmd` is built on `app`, so `app` must stay declared first: members are initialised in
    // declaration order.
    CLI::App app{"test", "prog"};
    Command cmd{app, "prog"};
    void parse(std::vector<std::string> args) {
        std::reverse(args.begin(), args.end());  // CLI11 takes them last first
        app.parse(args);
    }
};

// A component's options: every kind of declaration binds one member.
struct Options {
    std::vector<Int> format_version;
    std::string input;
    // An optional member tells an option that was never given from one given as empty text, which
    // the plain string `input` can't do.
    std::optional<std::string> input_file;
    std::optional<std::string> output_name;
    Int column_number = 16;
    Int size = -1;
    // Kept as text although it is parsed as an integer; what is stored is the normalised decimal
    // form, so "+007" arrives as "7".
    std::string factory_id = "100";
    bool check = false;
};

void declare(Command& cmd, Options& o) {
    cmd.add_integer_list("-V,--format-version", 1, o.format_version, "");
    cmd.add_optional_text("-i,--input", o.input, "");
    cmd.add_optional_text("-o,--output-name", o.output_name, "");
    cmd.add_decimal_integer("-c,--column-number", o.column_number, "");
    cmd.add_sized_integer("--size", o.size, "");
    cmd.add_decimal_integer("--factory-id", o.factory_id, "");
    cmd.add_flag("--check", o.check, "");
    cmd.add_text("input_file", o.input_file, "");
}

// The handler is called without arguments and its result isn't used, so `run` copies the options
// here for the tests to read.
Options seen;
void run(Options& o) { seen = o; }

// Parses `args` with a typed setup and runs its handler; the options it ran on.
Options parse_and_run(std::vector<std::string> args) {
    // The options have to be declared before parsing, and the handler runs only after it. `seen`
    // is reset in between so that values from an earlier call can't pass for this one's.
    Parsed p;
    qz::cli::typed<declare, run>(p.cmd);
    p.parse(std::move(args));
    seen = {};
    p.cmd.handler()();
    return seen;
}

TEST(TypedOptions, MembersKeepTheirDefaultsUntilGiven) {
    Options d = parse_and_run({});
    EXPECT_TRUE(d.format_version.empty());
    EXPECT_EQ(d.input, "");
    EXPECT_FALSE(d.input_file.has_value());
    EXPECT_FALSE(d.output_name.has_value());
    EXPECT_EQ(d.column_number, 16);
    EXPECT_EQ(d.size, -1);
    EXPECT_EQ(d.factory_id, "100");
    EXPECT_FALSE(d.check);

    // The two integer kinds differ: --size takes hexadecimal, 0x1000 being 4096, while -c takes a
    // signed decimal such as -3.
    Options g = parse_and_run({"-V", "2", "-i", "a.xls", "-o", "out", "-c", "-3", "--size", "0x1000",
                               "--factory-id", "+007", "--check", "b.xls"});
    EXPECT_EQ(g.format_version, std::vector<Int>{2});
    EXPECT_EQ(g.input, "a.xls");
    EXPECT_EQ(g.input_file, "b.xls");
    EXPECT_EQ(g.output_name, "out");
    EXPECT_EQ(g.column_number, -3);
    EXPECT_EQ(g.size, 4096);
    EXPECT_EQ(g.factory_id, "7");  // plain decimal form
    EXPECT_TRUE(g.check);
}

TEST(TypedOptions, ValuesLeftOutAndListsLeaveThePositional) {
    // Both -i and -o stand without a value: -i is followed by another option and -o by nothing.
    // Parsing succeeds and their members keep their defaults.
    Options a = parse_and_run({"x.xls", "-i", "-o"});
    EXPECT_EQ(a.input, "");
    EXPECT_FALSE(a.output_name.has_value());
    EXPECT_EQ(a.input_file, "x.xls");

    // The list takes the 1 and stops, so file.xls goes to the positional instead of being rejected
    // as an integer.
    Options b = parse_and_run({"-V", "1", "file.xls"});
    EXPECT_EQ(b.format_version, std::vector<Int>{1});
    EXPECT_EQ(b.input_file, "file.xls");

    Options c = parse_and_run({"-i", "a.xls", "b.xls"});
    EXPECT_EQ(c.input, "a.xls");
    EXPECT_EQ(c.input_file, "b.xls");
}

// The error must come from parsing itself, since the handler is never called here. Each kind has
// its own rules: 0x10 is refused for -c though --size accepts hexadecimal, and --size refuses 010
// though --factory-id accepts leading zeros.
TEST(TypedOptions, BadIntegersAreCommandLineErrorsNamingTheValue) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-c", "0x10"}, "invalid integer value: '0x10'"},   // decimal only
        {{"--size", "010"}, "invalid integer value: '010'"},  // no leading zero
        {{"--factory-id", "1e3"}, "invalid integer value: '1e3'"},
        {{"-V", "one"}, "invalid integer value: 'one'"},
    };
    for (const auto& c : cases) {
        Parsed p;
        qz::cli::typed<declare, run>(p.cmd);
        try {
            // Reaching the line after this call means the value was accepted, which is recorded as
            // a failure without ending the loop.
            p.parse(c.args);
            ADD_FAILURE() << c.args[1] << " was accepted";
        } catch (const CLI::ValidationError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
