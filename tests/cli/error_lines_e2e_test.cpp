// qzkit's stopping errors as a user meets them: the fixed line, and the line
// after it that says what did not fit, which value is wrong or why a file
// could not be read. Each run leaves the folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "../cmd_info/command_sheets.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qz::test::TempDir;

// Cuts at each newline. A last line without one still counts and a closing newline adds no empty
// line, so "a\nb\n" and "a\nb" both give a and b, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Names of the folder's own entries, without descending into subfolders. A set, because the
// iterator's order is unspecified and two listings are compared. A file changed under the same
// name goes unseen.
std::set<std::string> listing(const TempDir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.insert(e.path().filename().string());
    return names;
}

// Repeats one byte, since the cases below turn on the size of the file and not on its content.
void file_of(const TempDir& dir, const std::string& name, std::size_t size) {
    qz::test::write_bytes(dir / name, std::vector<std::uint8_t>(size, 0x5A));
}

// A workbook of format `version` whose one sheet lacks the column `missing`.
void workbook_without(const TempDir& dir, int version, const std::string& missing) {
    auto header = qz::test::headers(version);
    // `missing` must be one of the version's headers: find() would otherwise give end(), which
    // erase() must not get. The command row is laid out under the reduced header, so its cells
    // stay under their own columns.
    header.erase(std::find(header.begin(), header.end(), missing));
    qz::test::write_xls(dir / "[1]cmd.xls", {qz::test::sheet("客厅", header, {qz::test::command(header)})});
}

enum class Stream { out, err };

// Each case is set up in a fresh folder and run there, so the file names in `args` are relative to
// it. `fixed` must be a whole line and the line right after it must hold every text in `names`. In
// the rom case 40960 + 32768 = 73728 exceeds 0x10000 = 65536; the user-code file is one byte over,
// 4097 against 0x1000 = 4096.
TEST(QzkitErrors, FixedLineThenWhatIsWrong) {
    struct Case {
        std::string name;
        std::function<void(const TempDir&)> setup;
        std::vector<std::string> args;
        Stream stream;                    // where both lines go
        std::string fixed;                // the line as it has always been
        // Left empty where the following line isn't checked.
        std::vector<std::string> names;   // what the line after it names
    } cases[] = {
        {"user-code overflow", [](auto& d) { file_of(d, "user.bin", 4097); },
         {"mf", "-f", "v2", "--user-code", "user.bin", "--user-code-size", "0x1000"}, Stream::err,
         "user-code partition overflow!", {"user.bin", "4097 bytes", "8192", "4096", "--user-code-size", "user_size"}},
        {"asr overflow", [](auto& d) { file_of(d, "asr.bin", 8193); },
         {"mf", "--asr-file", "asr.bin", "--asr-size", "0x2000"}, Stream::err,
         "asr partition overflow!", {"asr.bin", "8193 bytes", "8192", "--asr-size", "command_size"}},
        {"nn overflow", [](auto& d) { file_of(d, "nn.bin", 5000); },
         {"mf", "--nn-file", "nn.bin", "--nn-size", "4096"}, Stream::err,
         "nn partition overflow!", {"nn.bin", "5000 bytes", "4096", "--nn-size", "module_size"}},
        {"voice overflow", [](auto& d) { file_of(d, "voice.bin", 4097); },
         {"mf", "--voice-file", "voice.bin", "--voice-size", "0x1000"}, Stream::err,
         "voice partition overflow!", {"voice.bin", "4097 bytes", "--voice-size", "voice_size"}},
        {"user file overflow", [](auto& d) { file_of(d, "file.bin", 4097); },
         {"mf", "--user-file", "file.bin", "--user-file-size", "0x1000"}, Stream::err,
         "user_file partition overflow!", {"file.bin", "4097 bytes", "--user-file-size", "user_file_size"}},
        {"rom overflow", [](auto&) {}, {"mf", "--rom-size", "0x10000"}, Stream::err,
         // layout v1: partitions from 40960, NV area 32768
         "rom size overflow!", {"40960", "32768", "73728", "65536", "--rom-size"}},
        {"bootloader too large", [](auto& d) { file_of(d, "boot.bin", 8193); },
         {"mf", "-f", "v2", "--boot-file", "boot.bin"}, Stream::err,
         "bootloader is too large!", {"boot.bin", "8193 bytes", "layout v2", "8192"}},
        {"format version", [](auto&) {}, {"ci", "-V", "4"}, Stream::out,
         "format-version error", {}},
        {"missing column, version 1", [](auto& d) { workbook_without(d, 1, "播报音1ID"); },
         {"ci", "-V", "1", "[1]cmd.xls"}, Stream::err, "error: 缺少列: 播报音1ID", {"sheet \"客厅\"", "\"播报音1ID\""}},
        {"missing column, version 2", [](auto& d) { workbook_without(d, 2, "模型ID"); },
         {"ci", "-V", "2", "[1]cmd.xls"}, Stream::out, "error: 缺少列： 模型ID", {"sheet \"客厅\"", "\"模型ID\""}},
        {"named image missing", [](auto&) {}, {"gpt", "none.bin"}, Stream::err,
         "cannot open firmware image none.bin: No such file or directory", {}},
        {"named image a folder", [](auto& d) { std::filesystem::create_directory(d / "dir.bin"); },
         {"gpt", "dir.bin"}, Stream::err, "cannot open firmware image dir.bin: Is a directory", {}},
        {"no image named", [](auto&) {}, {"gpt"}, Stream::err,
         "cannot open firmware image Firmware_V456.bin: No such file or directory",
         {"no image was named", "qzkit gpt IMAGE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.setup(dir);
        // Taken after the setup, so the case's own input files count as there before the run.
        const auto before = listing(dir);
        const auto r = qz::test::run_qzkit(c.args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listing(dir), before) << "an output or temporary file was left";
        // The other stream is shown when the line isn't found, but has no check of its own.
        const auto lines = lines_of(c.stream == Stream::out ? r.out : r.err);
        const auto at = std::find(lines.begin(), lines.end(), c.fixed);
        // Ends the whole test, later cases included, because the steps below would otherwise read
        // past the end of `lines`.
        ASSERT_NE(at, lines.end()) << "out:\n" << r.out << "err:\n" << r.err;
        if (c.names.empty()) continue;
        ASSERT_NE(at + 1, lines.end()) << "no line after \"" << c.fixed << "\"";
        // Plain substrings, so their order and the words between them are free to change.
        for (const auto& name : c.names) EXPECT_NE(at[1].find(name), std::string::npos) << at[1] << "\nlacks " << name;
    }
}

TEST(QzkitErrors, FormatVersionsListedOnStandardError) {
    // The fixed line alone on standard output, as scripts read it.
    TempDir dir;
    // 0 lies just below the accepted versions, while the table above tries 4, just past them. Both
    // streams are compared whole, so one extra line on either fails the test.
    const auto r = qz::test::run_qzkit({"ci", "-V", "0"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "format-version error\n");
    EXPECT_EQ(r.err, "-V 0: the format versions are 1, 2 and 3\n");
}

}  // namespace
