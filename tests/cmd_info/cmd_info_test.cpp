// qzkit cmd-info end to end: options, discovery, streams, exit statuses,
// log files and output files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_sheets.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const auto H1 = headers(1);
const auto H2 = headers(2);
const auto H3 = headers(3);

// The whole expected file as hex; unhex() skips the spaces, which are there for reading. The last
// four bytes are the checksum, low byte first: 81 03 is 0x0381 = 897, the sum of the 94 bytes
// before it.
const std::string kExample98 =
    "01 00 00000000000000000000000000000000 01 01 18 00 00 00"
    "01 00 00 00 00 00 00 00 3C 00 00 00 00 00 46 00 00 00 46 00 00 00 02 00 00 00 4C 00 00 00 01 00 4E 00 00 00"
    "01 00 00 28 00 00 10 00 00 00 00 00 00 00 01 00 61 00 80 80 65 00 000000000000000000000000 81 03 00 00";
// Format version 2 puts the voice list before the models: 1E at byte 20 is its offset 30, and the
// model's head follows the one 4-byte entry at 0x22 = 34. The checksum 69 03 is 873.
const std::string kExample86 =
    "02 00 00000000000000000000000000000000 01 00 1E 00 00 00 01 01 22 00 00 00 80 80 65 00"
    "01 00 00 00 00 00 3E 00 00 00 00 00 4A 00 00 00 4A 00 00 00 02 00 00 00 50 00 00 00"
    "00 28 00 00 00 00 01 00 10 00 00 00 00 00 00 00 00 00 61 00 69 03 00 00";
// Format version 3 adds protocol bytes after the strings: 02 01 02 is a length of 2 and the bytes
// 01 02, and the single 00 is an empty entry. The checksum 83 04 is 1155.
const std::string kExample102 =
    "03 00 00000000000000000000000000000000 01 00 1E 00 00 00 01 01 22 00 00 00 80 80 65 00"
    "01 00 00 00 00 00 48 00 00 00 00 00 56 00 00 00 56 00 00 00 02 00 00 00 5C 00 00 00 03 01 5E 00 00 00 61 00 00 00"
    "20 28 00 00 00 00 01 00 10 00 00 00 02 01 00 00 00 00 00 00 61 00 02 01 02 00 83 04 00 00";

// One sheet named "<1>", which gives model ID 1, with one plain command. Values other than 1 and 2
// give the version 3 sheet, whose extra columns are filled so that they show in the bytes.
std::vector<SheetSpec> example(int version) {
    if (version == 1) return {sheet("<1>", 1, {command(H1)})};
    if (version == 2) return {sheet("<1>", 2, {command(H2)})};
    return {sheet("<1>", 3, {command(H3, {{"功能实现", "0x0102"}, {"是否自动播放提示音", "YES"}, {"识别发送协议", "0102"}})})};
}

// A version number that parses but isn't supported ends with status 1. A missing -V, a value that
// is no number or an unknown option is a command-line error and ends with 2.
TEST(CmdInfo, OptionsVersionAndFormatVersionErrors) {
    TempDir tmp;
    auto r = run_qzkit({"ci", "-V", "4"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "format-version error\n");
    EXPECT_EQ(run_qzkit({"cmd-info", "-v"}).out, "qzkit cmd-info 1.6\n");
    EXPECT_EQ(run_qzkit({"ci"}, tmp.path()).status, 2);
    EXPECT_EQ(run_qzkit({"ci", "-V", "one"}, tmp.path()).status, 2);
    EXPECT_EQ(run_qzkit({"ci", "-V", "1", "--bogus"}, tmp.path()).status, 2);
    auto help = run_qzkit({"ci", "-h"});
    for (const char* text : {"指定固件格式版本:(1,2)。", "Path of input directory", "(default:current directory)",
                             "Name of output file", "Do not check for duplicate cmd_id",
                             "Auto correct semantic-id in input file", "Path of asr directory"})
        EXPECT_THAT(help.out, HasSubstr(text));
    // Checked after all the runs above, so none of them left a file behind.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(CmdInfo, ExamplesByteExactFromXlsAndXlsx) {
    const std::pair<int, std::string> cases[] = {{1, kExample98}, {2, kExample86}, {3, kExample102}};
    for (const auto& [version, bytes] : cases) {
        for (bool xlsx : {false, true}) {
            if (xlsx && version == 1) continue;  // format version 1 reads .xls only
            TempDir tmp;
            const std::string name = xlsx ? "[1]cmd.xlsx" : "[1]cmd.xls";
            // Both kinds of workbook hold the same sheets, so one expected byte string serves for
            // both.
            if (xlsx) write_xlsx(tmp / name, example(version));
            else write_xls(tmp / name, example(version));
            auto r = run_qzkit({"ci", "-V", std::to_string(version), "-i", name}, tmp.path());
            ASSERT_EQ(r.status, 0) << version << xlsx << r.out << r.err;
            // The output lands beside the input under its full name plus ".bin", such as
            // [1]cmd.xls.bin. Passing the expected text through unhex() and hex() evens out its
            // spacing and letter case.
            EXPECT_EQ(hex(read_bytes(tmp / (name + ".bin"))), hex(unhex(bytes))) << version << xlsx;
            const std::string checksum = version == 1 ? "897" : version == 2 ? "873" : "1155";
            // Progress goes to standard error and is compared whole; "<1>" is the name of the
            // sheet being read. The checksum here is the decimal value of the file's last four
            // bytes.
            EXPECT_EQ(r.err, "start input\ninput file name: " + name + "\n<1>\nprocessing...\nstart output\nchecksum:" +
                                 checksum + "\nfinished\n");
            // Versions 2 and 3 also print the input path on standard output, while version 1
            // leaves that stream empty.
            EXPECT_EQ(r.out, version == 1 ? "" : name + "\n");
        }
    }
}

TEST(CmdInfo, InputPathChoiceAndIgnoredOptions) {
    TempDir tmp;
    fs::create_directory(tmp / "data");
    write_xls(tmp / "data" / "[2]cmd.xls", example(1));
    write_xls(tmp / "other.xls", example(1));
    // -i without a value (last word) counts as not given: the positional path is read.
    auto r = run_qzkit({"ci", "-V", "1", "data/[2]cmd.xls", "-o", "out", "-a", "dir", "-i"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(tmp / "data" / "[2]cmd.xls.bin"));
    // The -o value is accepted but does not name the output, which went beside the input.
    EXPECT_FALSE(fs::exists(tmp / "out"));
    // A non-empty -i wins over the positional path.
    r = run_qzkit({"ci", "-V", "1", "-i", "other.xls", "data/[2]cmd.xls"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The positional workbook's output is still there from the first run, so its presence would
    // prove nothing; the new other.xls.bin shows which path was read.
    EXPECT_TRUE(fs::exists(tmp / "other.xls.bin"));
}

TEST(CmdInfo, DiscoveryInTheWorkingDirectory) {
    {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", example(1));
        // The next four entries must not be picked: a name without a bracketed number, a folder, a
        // number of six digits and an extension in capitals.
        write_xls(tmp / "notes.xls", example(1));
        fs::create_directory(tmp / "[2]b.xls");
        write_xls(tmp / "[123456]c.xls", example(1));
        write_xls(tmp / "[4]d.XLS", example(1));
        auto r = run_qzkit({"ci", "-V", "1"}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        // The name found is printed first, before the messages that a named workbook gives as
        // well.
        EXPECT_THAT(r.err, testing::StartsWith("[1]a.xls\nstart input\n"));
        EXPECT_TRUE(fs::exists(tmp / "[1]a.xls.bin"));
        EXPECT_FALSE(fs::exists(tmp / "notes.xls.bin"));
    }
    {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", example(2));
        // Versions 2 and 3 look for .xlsx names when none is given, although they can read an .xls
        // that is named.
        write_xlsx(tmp / "[3]c.xlsx", example(2));
        for (const char* v : {"2", "3"}) {
            auto r = run_qzkit({"ci", "-V", v}, tmp.path());
            // The status is left unchecked: the sheet has the version 2 columns, so the version 3
            // run finds the file and then fails on it.
            EXPECT_THAT(r.err, testing::StartsWith("[3]c.xlsx\n")) << v;
            EXPECT_FALSE(fs::exists(tmp / "[1]a.xls.bin"));
        }
    }
    for (const char* v : {"1", "2", "3"}) {
        TempDir tmp;
        write_text(tmp / "x.xls", "not a workbook");
        auto r = run_qzkit({"ci", "-V", v}, tmp.path());
        EXPECT_EQ(r.status, 0);
        // Finding nothing is no failure. The text depends on the version; `v` is made a string
        // because comparing the pointers would not compare the characters.
        EXPECT_EQ(r.err, std::string(v) == "1" ? "no input file\n" : "no input file or file format error\n");
        EXPECT_EQ(r.out, "");
        // One entry, the x.xls written above, so the run added nothing.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

TEST(CmdInfo, LogFilesAreReusedNeverCreated) {
    {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", example(1));
        // With both logs present, DEBUG.log takes the messages in place of its old text and
        // INFO.log stays untouched.
        write_text(tmp / "DEBUG.log", "old debug\n");
        write_text(tmp / "INFO.log", "old info\n");
        ASSERT_EQ(run_qzkit({"ci", "-V", "1"}, tmp.path()).status, 0);
        std::string debug = read_text(tmp / "DEBUG.log");
        EXPECT_THAT(debug, testing::StartsWith("[1]a.xls\nstart input\ninput file name: [1]a.xls\n"));
        // The log spells the voice table as text, with a backslash, an x and two digits for each
        // byte, even for printable ones such as 0x65.
        EXPECT_THAT(debug, HasSubstr("\nvoice_index_table:\nb'\\x80\\x80\\x65\\x00\\x00"));
        // The model size leaves out what surrounds the model: the 98-byte file less 24 bytes
        // before the head and 4 of checksum is 70. The string table holds "a" and its zero byte.
        EXPECT_THAT(debug, HasSubstr("\nModel count:1\nstart output\nmodel size:70\ncommand number:1\n"
                                     "string table size:2\nchecksum:897\nfinished\n"));
        EXPECT_EQ(read_text(tmp / "INFO.log"), "old info\n");
    }
    {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", example(1));
        // With INFO.log alone, it receives the progress lines without the table dumps, again
        // replacing the old text.
        write_text(tmp / "INFO.log", "old info\n");
        ASSERT_EQ(run_qzkit({"ci", "-V", "1"}, tmp.path()).status, 0);
        EXPECT_EQ(read_text(tmp / "INFO.log"),
                  "[1]a.xls\nstart input\ninput file name: [1]a.xls\n<1>\nprocessing...\nstart output\n"
                  "checksum:897\nfinished\n");
    }
    {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", example(1));
        ASSERT_EQ(run_qzkit({"ci", "-V", "1"}, tmp.path()).status, 0);
        EXPECT_FALSE(fs::exists(tmp / "DEBUG.log"));
        EXPECT_FALSE(fs::exists(tmp / "INFO.log"));
    }
}

TEST(CmdInfo, MissingInputFile) {
    // A named workbook that doesn't exist fails the run (status 1) with the same
    // messages; versions 2 and 3 still print the path, and nothing is written.
    TempDir tmp;
    auto r = run_qzkit({"ci", "-V", "1", "-i", "none.xls"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "start input\ninput file name: none.xls\nCan not found file:none.xls\n");
    EXPECT_EQ(r.out, "");
    for (const char* v : {"2", "3"}) {
        r = run_qzkit({"ci", "-V", v, "none.xls"}, tmp.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "start input\ninput file name: none.xls\nCan not found file:none.xls\n");
        // The path reaches standard output before the workbook is opened, so it is there even
        // though the run fails.
        EXPECT_EQ(r.out, "none.xls\n");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(CmdInfo, FailedRunsWriteNothingAndKeepAnEarlierOutput) {
    struct Case {
        int version;
        std::vector<SheetSpec> sheets;
        // `out` must equal standard output exactly; `err_contains` may be any part of standard
        // error, and an empty one matches whatever is there.
        std::string out, err_contains;
    };
    const Case cases[] = {
        {1,
         {sheet("good", 1, {command(H1)}), sheet("bad", 1, {command(H1), command(H1)})},
         "('duplicated command id!', 1)\nError format in line:3, sheet:bad\n",
         "duplicated command id:1\n"},
        {1, {sheet("s", {"命令词"}, {})}, "", "error: 缺少列：模型名\n"},
        {1, {sheet("s", 1, {command(H1, {{"置信度", 256}})})}, "", "score 256 is out of range"},
        {2, {sheet("s", 2, {command(H2, {{"置信度", 300}})})},
         "--e-- ('score is out of range!', 300.0)\nError format in line:2, sheet:s\n",
         "score is out of range! it must be between 0 and 255.\n"},
        {2, {sheet("s", {"命令词"}, {})},
         "error: 缺少列： 模型名\nsheet \"s\" has no column \"模型名\" in its first row (the header row)\n", ""},
        {3, {sheet("s", {"命令词"}, {})}, "", "error: 缺少列： 模型名\n"},
        {1, {SheetSpec{"empty", {}}}, "", "sheet empty has no rows"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        write_xls(tmp / "[1]a.xls", c.sheets);
        // Stands in the output's place, so that a run which opened or emptied it before failing
        // would be noticed.
        write_text(tmp / "[1]a.xls.bin", "earlier output");
        auto r = run_qzkit({"ci", "-V", std::to_string(c.version), "[1]a.xls"}, tmp.path());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_THAT(r.err, HasSubstr(c.err_contains));
        EXPECT_EQ(read_text(tmp / "[1]a.xls.bin"), "earlier output");
        // The two entries are the workbook and the earlier output.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2) << "no temporary file left";
    }
}

TEST(CmdInfo, UnreadableWorkbooks) {
    TempDir tmp;
    write_text(tmp / "[1]a.xls", "plain text, not a workbook");
    auto r = run_qzkit({"ci", "-V", "1", "[1]a.xls"}, tmp.path());
    EXPECT_EQ(r.status, 1);
    // The reason after the file name is not fixed here; only the prefix is checked.
    EXPECT_THAT(r.err, HasSubstr("[1]a.xls: "));
    // Format version 1 doesn't read .xlsx workbooks; version 2 reads one whatever its name.
    write_xlsx(tmp / "x.xls", example(2));
    // The content is that of an .xlsx in spite of the name, and version 1 refuses it, which shows
    // that the extension alone doesn't decide.
    EXPECT_EQ(run_qzkit({"ci", "-V", "1", "x.xls"}, tmp.path()).status, 1);
    r = run_qzkit({"ci", "-V", "2", "x.xls"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(read_bytes(tmp / "x.xls.bin")), hex(unhex(kExample86)));
}

}  // namespace
}  // namespace qz::test
