// Option declarations of the front end, parsed in-process.
#include "toolkit/cli/command.h"

#include <gtest/gtest.h>

namespace {

using qz::cli::Command;
using qz::cli::Int;

// Parses `args` (without the program name) against a fresh command.
struct Parsed {
    CLI::App app{"test", "prog"};
    Command cmd{app, "prog"};
    void parse(std::vector<std::string> args) {
        std::reverse(args.begin(), args.end());  // CLI11 takes them last first
        app.parse(args);
    }
};

TEST(Command, IntegerListTakesExactlyItsCountAndLeavesThePositional) {
    Parsed p;
    p.cmd.add_integer_list("-V,--format-version", 1, "");
    p.cmd.add_text("input_file", std::nullopt, "");
    p.parse({"-V", "1", "file.xls"});
    EXPECT_EQ(p.cmd.record().integers("format_version"), std::vector<Int>{1});
    EXPECT_EQ(p.cmd.record().text("input_file"), "file.xls");
}

TEST(Command, OptionalValueAloneCountsAsNotGiven) {
    Parsed p;
    p.cmd.add_optional_text("-i,--input", "", "");
    p.cmd.add_text("input_file", std::nullopt, "");
    p.parse({"x.xls", "-i"});
    EXPECT_EQ(p.cmd.record().text("input"), "");
    EXPECT_EQ(p.cmd.record().text("input_file"), "x.xls");

    Parsed q;
    q.cmd.add_optional_text("-i,--input", "", "");
    q.cmd.add_text("input_file", std::nullopt, "");
    q.parse({"-i", "a.xls", "b.xls"});
    EXPECT_EQ(q.cmd.record().text("input"), "a.xls");
    EXPECT_EQ(q.cmd.record().text("input_file"), "b.xls");
}

TEST(Command, RecordHoldsDefaultsAndKeysFromLongNames) {
    Parsed p;
    p.cmd.add_sized_integer("--user-code-size", -1, "");
    p.cmd.add_text("-o,--output-name", std::nullopt, "");
    p.cmd.add_flag("--no-cmd-id-duplicate-check", "");
    p.parse({});
    EXPECT_EQ(p.cmd.record().integer("user_code_size"), -1);
    EXPECT_TRUE(p.cmd.record().contains("output_name"));
    EXPECT_FALSE(p.cmd.record().has_value("output_name"));
    EXPECT_FALSE(p.cmd.record().flag("no_cmd_id_duplicate_check"));
}

}  // namespace
