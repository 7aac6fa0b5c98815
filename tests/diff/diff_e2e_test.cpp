// qzkit diff run as a process on pairs made by our own writers from sources
// that differ in one known way: each pair must report that difference (and
// only what follows from it), the same sources twice must give status 0.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>

#include "../cmd_info/command_sheets.h"
#include "../id3_editor/prompt_fixture.h"
#include "../merge_tool/model_builder.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qz::test::pattern_bytes;
using qz::test::read_bytes;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// The expected status is checked with EXPECT, so a mismatch is reported with the command's output
// and the test goes on. Only statuses 0 and 1 come with a JSON report. On 2 the command prints
// nothing to stdout, which the parser would reject, so the caller gets an empty object instead.
json diff_json(const fs::path& a, const fs::path& b, int want_status, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"diff", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {a.string(), b.string()});
    const auto r = run_qzkit(args);
    EXPECT_EQ(r.status, want_status) << r.out << r.err;
    return r.status <= 1 ? json::parse(r.out) : json::object();
}

// ---- writers: one file from sources, variant 0 or 1 -----------------------------------

fs::path image(const fs::path& dir, std::vector<std::string> options, Bytes asr = pattern_bytes(6000, 2),
               Bytes user_code = pattern_bytes(5000, 1)) {
    // The input names are fixed, so each image needs a directory of its own: a second call in the
    // same one would overwrite the inputs and leave two candidates for the search below.
    fs::create_directories(dir);
    write_bytes(dir / "user.bin", user_code);
    write_bytes(dir / "asr.bin", asr);
    write_bytes(dir / "voice.bin", pattern_bytes(3000, 4));
    write_bytes(dir / "file.bin", pattern_bytes(500, 5));
    std::vector<std::string> args = {"mf", "--user-code", "user.bin", "--asr-file", "asr.bin", "--voice-file",
                                     "voice.bin", "--user-file", "file.bin", "--firmware-name", "img"};
    // The caller's options go last, after the four inputs that every variant shares, so two images
    // differ only in what the caller passes.
    args.insert(args.end(), options.begin(), options.end());
    const auto r = run_qzkit(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    // The tool chooses the rest of the output name, so the image is found by the prefix it gets
    // from --firmware-name. No input starts with "img_", and neither does the record.bin that
    // record_of puts here later.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("img_", 0) == 0) return e.path();
    // Without an output, the path of a file that doesn't exist is returned, so the command that
    // uses it fails as well.
    return dir / "none";
}

// Works on its own copy, so the caller's bytes stay as they are; `at` must lie inside them. The
// cases set the byte to 0 in one variant and 1 in the other, so the two differ there whatever the
// pattern held.
Bytes with_byte(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

// Cuts the 278-byte partition table record out of an image at 0x2000, so the image must reach at
// least that far. The copy goes beside the image as record.bin, and a second call for the same
// directory replaces it.
fs::path record_of(const fs::path& image_path) {
    const Bytes b = read_bytes(image_path);
    const fs::path out = image_path.parent_path() / "record.bin";
    write_bytes(out, Bytes(b.begin() + 0x2000, b.begin() + 0x2000 + 278));
    return out;
}

// The pairs are file names relative to the input folder and their contents. The result is named
// after that folder and written inside it: "in" gives in/in.bin.
fs::path merge(const fs::path& dir, const char* kind, const std::vector<std::pair<std::string, Bytes>>& files) {
    fs::create_directories(dir / "in");
    for (const auto& [name, bytes] : files) {
        // A group merge passes names such as "[1]a/[1]x", whose folder has to exist before the
        // file can be written.
        fs::create_directories((dir / "in" / name).parent_path());
        write_bytes(dir / "in" / name, bytes);
    }
    const auto r = run_qzkit({"merge", kind, "-i", "in"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir / "in" / "in.bin";
}

// Builds a one-sheet workbook and converts it. Only the second word and the first word's score
// vary; both ids stay fixed, so a renamed word can still be matched to its old entry.
fs::path cmd_info(const fs::path& dir, int version, const std::string& second_word, int score) {
    fs::create_directories(dir);
    const auto h = qz::test::headers(version);
    // The voice column has a different heading in version 1, and the key used in the rows must
    // match a heading of that version.
    const std::string voice = version == 1 ? "播报音1ID" : "播报音0ID";
    std::vector<qz::test::Row> rows = {
        qz::test::command(h, {{"命令词", "打开空调"}, {"命令词ID", 10}, {"命令词语义ID", "0x101"}, {"置信度", score}, {voice, 110}}),
        qz::test::command(h, {{"命令词", second_word}, {"命令词ID", 2}, {"命令词语义ID", "0x20"}, {"置信度", 50}, {voice, 5}}),
    };
    // The "<3>" in the sheet name is the number that the cases expect back as "model 3".
    qz::test::write_xls(dir / "[1]cmd{D}.xls", {qz::test::sheet("<3>", version, rows)});
    const auto r = run_qzkit({"ci", "-V", std::to_string(version), "-i", "[1]cmd{D}.xls"}, dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return dir / "[1]cmd{D}.xls.bin";
}

// The path returned is that of the input itself: "ie" works on the MP3 in place and there is no
// second file to look for.
fs::path prompt(const fs::path& dir, std::uint32_t samples) {
    fs::create_directories(dir);
    write_bytes(dir / "[1]p.mp3", qz::test::prompt_bytes(samples));
    EXPECT_EQ(run_qzkit({"ie", "-i", "[1]p.mp3"}, dir).status, 0);
    return dir / "[1]p.mp3";
}

// ---- one known difference per kind --------------------------------------------------

struct Case {
    const char* name;
    // Builds one side of the pair in the given directory. Variant 0 is the base and variant 1
    // carries the difference; the same variant in two directories must give equal files.
    std::function<fs::path(const fs::path& dir, int variant)> make;
    std::string family;
    std::string where, what;       // the change that must be reported
    // A place listed here may be reported but doesn't have to be; only the `where` and `what`
    // above are required. An empty string stands for a change reported without naming a part.
    std::set<std::string> allowed;  // every change's `where` (what follows from it)
};

// Built once and shared by both tests below, so each kind is checked for equal sources as well as
// for its one difference.
const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"image: a byte of the ASR partition",
         [](const fs::path& d, int v) { return image(d, {"-f", "v2"}, with_byte(pattern_bytes(6000, 2), 4500, v ? 0 : 1)); },
         "firmware image", "asr_cmd_model", "contents", {"record", "asr_cmd_model"}},
        {"image: longer user code in the same room",
         [](const fs::path& d, int v) {
             // Both lengths, 5000 and 5100 bytes, fit the fixed room of 0x10000, so no later
             // partition moves and only the user code and the record may change.
             return image(d, {"-f", "v2", "--user-code-size", "0x10000"}, pattern_bytes(6000, 2), pattern_bytes(v ? 5100 : 5000, 1));
         },
         "firmware image", "user_code1", "size", {"record", "user_code1"}},
        {"image: a larger voice partition moves the user file",
         [](const fs::path& d, int v) { return image(d, {"-f", "v2", "--voice-size", v ? "0x2000" : "0x1000"}); },
         "firmware image", "user_file", "address", {"record", "user_file"}},
        {"image v1: the firmware version",
         [](const fs::path& d, int v) { return image(d, {"-f", "v1", "--firmware-version", v ? "1.2.4" : "1.2.3"}); },
         "firmware image", "record", "SWVersion", {"record"}},
        {"record: the board name",
         [](const fs::path& d, int v) { return record_of(image(d, {"-f", "v2", "--board-name", v ? "B2" : "B1"})); },
         "partition table record", "record", "HWName", {"record"}},
        {"user-file merge: a file grows",
         [](const fs::path& d, int v) {
             // The number in brackets becomes the id in the report: "[2]b" growing from 20 to 30
             // bytes is a size change of "id 2", while "id 1" must not show up.
             return merge(d, "user-file", {{"[1]a", pattern_bytes(10, 1)}, {"[2]b", pattern_bytes(v ? 30 : 20, 2)}});
         },
         "indexed merge file", "id 2", "size", {"id 2"}},
        {"user-file merge: a file added",
         [](const fs::path& d, int v) {
             std::vector<std::pair<std::string, Bytes>> files = {{"[1]a", pattern_bytes(10, 1)}};
             if (v) files.push_back({"[3]c", pattern_bytes(7, 3)});
             return merge(d, "user-file", files);
         },
         "indexed merge file", "id 3", "added", {"", "id 3"}},
        {"group merge: a byte of one file",
         [](const fs::path& d, int v) {
             // Both groups hold a file with id 1, so the report has to name the group as well to
             // tell them apart.
             return merge(d, "group", {{"[1]a/[1]x", pattern_bytes(5, 1)}, {"[2]b/[1]y", with_byte(pattern_bytes(9, 2), 4, v ? 0 : 1)}});
         },
         "group merge file", "group 2: id 1", "contents", {"group 2: id 1"}},
        {"ASR model: its content",
         [](const fs::path& d, int v) {
             // This input comes straight from the test's model builder, without a qzkit run. One
             // content byte changes and the lengths stay equal, so the difference is in contents
             // alone.
             fs::create_directories(d);
             write_bytes(d / "m", qz::test::make_asr_model(with_byte(pattern_bytes(300, 8), 20, v ? 0 : 1), pattern_bytes(40, 7)));
             return d / "m";
         },
         "ASR model", "", "contents", {""}},
        {"cmd-info v3: a threshold",
         [](const fs::path& d, int v) { return cmd_info(d, 3, "关灯", v ? 36 : 35); },
         "command-information file", "model 3: 打开空调", "score", {"", "model 3: 打开空调"}},
        {"cmd-info v1: a word renamed keeps its id",
         [](const fs::path& d, int v) { return cmd_info(d, 1, v ? "关掉灯" : "关灯", 35); },
         "command-information file", "model 3: 关灯", "word", {"", "model 3", "model 3: 关灯"}},
        {"prompt: longer audio",
         [](const fs::path& d, int v) { return prompt(d, v ? 13000 : 12345); },
         "MP3 voice prompt", "audio", "contents", {"", "audio"}},
    };
    return list;
}

// The family is checked here only; the next test relies on it and looks at the changes alone.
TEST(DiffKinds, TheSameSourcesGiveTheSameFile) {
    for (const Case& c : cases()) {
        TempDir dir;
        const json j = diff_json(c.make(dir / "a", 0), c.make(dir / "b", 0), 0);
        EXPECT_EQ(j["family"], c.family) << c.name;
        EXPECT_TRUE(j["same"].get<bool>()) << c.name << "\n" << j.dump(1);
    }
}

TEST(DiffKinds, EachKnownDifferenceIsReportedAndNothingElse) {
    for (const Case& c : cases()) {
        // A new directory for each case, because the writers use fixed file names.
        TempDir dir;
        const json j = diff_json(c.make(dir / "a", 0), c.make(dir / "b", 1), 1);
        bool found = false;
        for (const json& ch : j["changes"]) {
            found = found || (ch["where"] == c.where && ch["what"] == c.what);
            // Looks at every reported change, so an extra one fails the case even when the
            // expected one was found.
            EXPECT_TRUE(c.allowed.count(ch["where"].get<std::string>())) << c.name << ": " << ch.dump();
        }
        EXPECT_TRUE(found) << c.name << ": no " << c.where << " " << c.what << " in\n" << j.dump(1);
    }
}

// ---- details of the report ----------------------------------------------------------

TEST(DiffImages, ContentsGiveTheFirstAddressAndTheSectorsAReflashWouldTouch) {
    // The partition is 12388 bytes: three full 4096-byte sectors and 100 bytes of a fourth. The
    // flipped bits are at 4106, in the second sector, and at 12338, in the fourth, so 2 of 4
    // sectors differ and the first difference is at 4106.
    TempDir dir;
    Bytes asr = pattern_bytes(3 * 4096 + 100, 2);
    const fs::path a = image(dir / "a", {"-f", "v2"}, asr);
    asr[4096 + 10] ^= 1;
    asr[3 * 4096 + 50] ^= 1;
    const fs::path b = image(dir / "b", {"-f", "v2"}, asr);
    const json j = diff_json(a, b, 1);
    // Points into j, so j must stay alive and unmodified while it is used. The ASSERT below ends
    // the test before a null pointer could be followed.
    const json* contents = nullptr;
    for (const json& ch : j["changes"])
        if (ch["what"] == "contents") contents = &ch;
    ASSERT_TRUE(contents) << j.dump(1);
    EXPECT_EQ((*contents)["where"], "asr_cmd_model");
    // The ASR partition follows 20 KiB of user code room at 0x4000 (5000 bytes rounded up).
    const json record = json::parse(run_qzkit({"inspect", "--json", record_of(a).string()}).out);
    // Read from the image's own record, so the expected flash address follows the layout: this
    // address plus 4106.
    std::int64_t asr_address = 0;
    for (const json& e : record["tables"]["entries"])
        if (e["name"] == "asr_cmd_model") asr_address = e["address"];
    EXPECT_EQ((*contents)["contents"]["first"], 4096 + 10);
    EXPECT_EQ((*contents)["contents"]["address"], asr_address + 4096 + 10);
    EXPECT_EQ((*contents)["contents"]["sectors"], 2);
    EXPECT_EQ((*contents)["contents"]["sectors_total"], 4);

    // The text form: one aligned row per change, the same words.
    const auto r = run_qzkit({"diff", a.string(), b.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("2 of 4 sectors (4 KiB) differ"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  result: different, "), std::string::npos) << r.out;
}

TEST(DiffImages, OnlyMetaAcceptsNewBytesButNotAMovedPartition) {
    TempDir dir;
    const fs::path a = image(dir / "a", {"-f", "v2"});
    const fs::path new_bytes = image(dir / "b", {"-f", "v2"}, with_byte(pattern_bytes(6000, 2), 10, 0));
    // The 3000-byte voice file takes 0x1000 bytes of room by default. Asking for 0x2000 moves the
    // user file up by 0x1000 and leaves the voice entry itself unchanged, hence the single change
    // expected.
    const fs::path moved = image(dir / "c", {"-f", "v2", "--voice-size", "0x2000"});
    EXPECT_TRUE(diff_json(a, new_bytes, 0, {"--only-meta"})["same"].get<bool>());
    const json j = diff_json(a, moved, 1, {"--only-meta"});
    ASSERT_EQ(j["changes"].size(), 1u) << j.dump(1);
    EXPECT_EQ(j["changes"][0]["where"], "user_file");
    EXPECT_EQ(j["changes"][0]["what"], "address");
    EXPECT_EQ(j["changes"][0]["detail"], "moved");
}

TEST(DiffImages, AnImageAgainstADevicesTableEntryByEntry) {
    TempDir dir;
    const fs::path a = image(dir / "a", {"-f", "v2"});
    // User code of 5100 bytes takes the same two 4 KiB units as 5000 bytes, so the partitions
    // behind it keep their addresses and can still count as the same.
    const fs::path b = image(dir / "b", {"-f", "v2"}, pattern_bytes(6000, 2), pattern_bytes(5100, 9));
    // The record as qzflash --read-table --json prints it: inspect's JSON of a record.
    const auto r = run_qzkit({"inspect", "--json", record_of(b).string()});
    qz::test::write_text(dir / "device.json", r.out);
    const json j = diff_json(a, dir / "device.json", 1);
    // The second side is only a table in JSON, without the partitions' bytes, and the report has
    // to say so.
    EXPECT_EQ(j["b"]["description_only"], true);
    std::map<std::string, std::string> verdicts;
    for (const json& e : j["entries"]) verdicts[e["name"]] = e["verdict"];
    EXPECT_EQ(verdicts, (std::map<std::string, std::string>{{"user_code1", "different"}, {"user_code2", "empty"},
                                                            {"asr_cmd_model", "same"}, {"dnn_model", "empty"},
                                                            {"voice", "same"}, {"user_file", "same"}}))
        << j.dump(1);
    // The same image against its own table: the same.
    qz::test::write_text(dir / "own.json", run_qzkit({"inspect", "--json", record_of(a).string()}).out);
    EXPECT_TRUE(diff_json(a, dir / "own.json", 0)["same"].get<bool>());
}

TEST(DiffCommand, StatusTwoForWhatCantBeCompared) {
    TempDir dir;
    const fs::path img = image(dir / "a", {"-f", "v2"});
    const fs::path merged = merge(dir / "m", "user-file", {{"[1]a", pattern_bytes(10, 1)}});
    qz::test::write_text(dir / "notes.txt", "hello");
    qz::test::write_text(dir / "other.json", R"({"kind": "group merge file"})");
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // Filled in after the files are made, because the first message quotes both full paths. The
    // JSON case is well-formed but describes another kind of file, so it gets past parsing and
    // fails on its content.
    const Bad bad[] = {
        {{img.string(), merged.string()}, "different kinds: " + img.string() + " is a firmware image (layout v2), " +
                                              merged.string() + " is a indexed merge file"},
        {{img.string(), (dir / "notes.txt").string()}, "notes.txt: fits none of the kinds qzkit writes"},
        {{img.string(), (dir / "other.json").string()}, "describes no partition table record"},
        {{img.string(), (dir / "missing.bin").string()}, "File does not exist"},
        {{img.string()}, "b is required"},
    };
    for (const Bad& b : bad) {
        // Goes through the short name "df", so the alias is covered too.
        std::vector<std::string> args = {"df"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        const auto r = run_qzkit(args);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        // Nothing may reach stdout on status 2; a script reading the report would otherwise take
        // an error for a result.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run_qzkit({"diff", "-v"}).out, "qzkit diff 1.0\n");
}

}  // namespace
