// The qzkit front end as a user meets it: exit statuses and streams.
#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qz::test::run_qzkit;

// Running without arguments counts as success: no usage text and no error, unlike an unknown
// subcommand, which ends with status 2.
TEST(Frontend, NoArgumentsPrintsNothing) {
    auto r = run_qzkit({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Tries each parent under its short and its full name; without a child subcommand both succeed
// silently.
TEST(Frontend, NestedParentsAloneDoNothing) {
    for (const char* parent : {"bp", "merge", "bin-process", "merge-file"}) {
        auto r = run_qzkit({parent});
        EXPECT_EQ(r.status, 0) << parent;
        EXPECT_EQ(r.out, "") << parent;
        EXPECT_EQ(r.err, "") << parent;
    }
    // They have no version option of their own.
    EXPECT_EQ(run_qzkit({"bp", "-v"}).status, 2);
}

// Whether a subcommand is called by alias or by full name, the version line shows the full one:
// both "mf -v" and "make-firmware --version" print "qzkit make-firmware 1.0". Nested ones print
// the parent's full name too, so "bp b2c" becomes "bin-process c-array".
TEST(Frontend, VersionsNameThePrimarySubcommand) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-v"}, "qzkit 1.20\n"},
        {{"--version"}, "qzkit 1.20\n"},
        {{"mf", "-v"}, "qzkit make-firmware 1.0\n"},
        {{"make-firmware", "--version"}, "qzkit make-firmware 1.0\n"},
        {{"gpt", "-v"}, "qzkit get-partition-table 1.0\n"},
        {{"ci", "-v"}, "qzkit cmd-info 1.6\n"},
        {{"ie", "-v"}, "qzkit ID3-editor 1.6\n"},
        {{"bp", "b2c", "-v"}, "qzkit bin-process c-array 1.0\n"},
        {{"bin-process", "hex", "--version"}, "qzkit bin-process hex 1.0\n"},
        {{"merge", "nn-file", "-v"}, "qzkit merge-file nn-file 1.0\n"},
        {{"merge", "asr-file", "-v"}, "qzkit merge-file asr-file 1.1\n"},
        {{"merge-file", "user-file", "-v"}, "qzkit merge-file user-file 1.0\n"},
        {{"merge", "group", "-v"}, "qzkit merge-file group 1.0\n"},
    };
    for (const auto& c : cases) {
        auto r = run_qzkit(c.args);
        EXPECT_EQ(r.status, 0) << c.args.back();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Frontend, VersionActsBeforeLaterErrors) {
    // The unknown option would give status 2 if it were parsed; status 0 shows that -v ends the
    // run when it is met.
    auto r = run_qzkit({"mf", "-v", "--no-such-option"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "qzkit make-firmware 1.0\n");
}

TEST(Frontend, HelpAtEveryLevelGoesToStdout) {
    // The first element spells out its type because the loop's list type can't be deduced from
    // nested braces; the other two then convert to it.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"mf", "-h"}, {"gpt", "--help"}}) {
        auto r = run_qzkit(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("--help"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    auto r = run_qzkit({"-h"});
    // Subcommands are listed in registration order with their aliases.
    auto mf = r.out.find("make-firmware");
    auto gpt = r.out.find("get-partition-table");
    ASSERT_NE(mf, std::string::npos);
    // Both names must be found before their places are compared: npos is the largest value, so a
    // missing second name would pass the order check.
    ASSERT_NE(gpt, std::string::npos);
    EXPECT_LT(mf, gpt);
    EXPECT_NE(r.out.find("make-firmware, mf"), std::string::npos) << r.out;
    // Help texts keep their line breaks.
    auto h = run_qzkit({"mf", "-h"});
    EXPECT_NE(h.out.find("factory id."), std::string::npos);
    EXPECT_NE(h.out.find("(default:100)"), std::string::npos);
}

// Mistakes in the command line itself end with 2, while the failures of a started run, as in the
// error line tests, end with 1. The usage text goes to standard error here, whereas requested help
// goes to standard output.
TEST(Frontend, CommandLineErrorsExitWithTwoAndNameTheProblem) {
    // An empty folder to run in, so that missing.bin surely doesn't exist and "." is a folder
    // given where a file is wanted.
    qz::test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"no-such-subcommand"}, "no-such-subcommand"},
        {{"mf", "--no-such-option"}, "--no-such-option"},
        {{"mf", "--factory-id", "abc"}, "--factory-id"},
        {{"mf", "--user-code-size", "010"}, "--user-code-size"},
        {{"mf", "--user-code", "missing.bin"}, "missing.bin"},
        {{"gpt", "--user-code", "missing.bin"}, "missing.bin"},  // accepted options are still opened
        {{"mf", "--format"}, "--format"},
        {{"mf", "--voice-file", "."}, "Is a directory"},
    };
    for (const auto& c : cases) {
        // Among the values refused is the size "010": a leading zero before other digits is not
        // accepted for sizes.
        auto r = run_qzkit(c.args, dir.path());
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

TEST(Frontend, LastOfARepeatedOptionWins) {
    qz::test::TempDir dir;
    auto r = run_qzkit({"mf", "-f", "v1", "-f", "v2"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // The file's size serves as the sign of which layout was used, since a successful exit alone
    // would not tell v1 from v2.
    EXPECT_EQ(std::filesystem::file_size(dir / "Firmware_2.0.0.bin"), 16384u);
}

}  // namespace

namespace {

// qzkit declares only the subcommands a command line names when it starts
// with one; lines naming others, as values or out of place, parse as before.
TEST(Frontend, SubcommandsNamedLaterOrNotAtAllParseAsBefore) {
    // No subcommand is named on this line, so the help must still list all six.
    auto help = run_qzkit({"-h"});
    EXPECT_EQ(help.status, 0);
    for (const char* name : {"make-firmware", "cmd-info", "ID3-editor", "bin-process", "merge-file",
                             "get-partition-table"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name;

    // Here "ci" is the value of --firmware-name. Were it taken for a subcommand, the version line
    // could be that of cmd-info.
    auto value = run_qzkit({"mf", "--firmware-name", "ci", "-v"});
    EXPECT_EQ(value.status, 0);
    EXPECT_EQ(value.out, "qzkit make-firmware 1.0\n");

    // Once mf is chosen, a second subcommand name is just an unexpected argument.
    auto second = run_qzkit({"mf", "ci"});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("The following argument was not expected: ci"), std::string::npos) << second.err;

    // The option stands before the subcommand, so it belongs to qzkit itself and prints the
    // program's version, not that of mf.
    auto late = run_qzkit({"-v", "mf"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(late.out, "qzkit 1.20\n");
}

}  // namespace
