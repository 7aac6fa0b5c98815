// merge-file end to end: qzkit runs on small directory trees made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "model_builder.h"
#include "toolkit/merge_tool/merges.h"
#include "toolkit/merge_tool/numbered_files.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// These tests drive qzkit's merge-file command as a separate process on directories built in a
// temporary tree, and in two places call the merge functions directly. A typical test writes input
// files with a bracketed number in the name, runs a subcommand, then checks status, console text
// and the merged bytes. Indexed output goes through read_indexed, which checks the layout while
// turning the file into Entry values to compare with a hand-built list. Output files take their
// name from the directory, so the names passed to the fixture's dir() are part of what is
// expected. Group output has its own layout and is checked by raw offsets.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Reads little-endian and does no bounds check, so at + 3 must lie inside the buffer. The top byte
// is widened to unsigned before its shift because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// One merged block with the id from its table record. The defaulted comparison covers both fields,
// which lets a whole vector of entries be compared in one EXPECT_EQ.
struct Entry {
    std::uint16_t id;
    Bytes block;
    bool operator==(const Entry&) const = default;
};
// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the
// block's length in place of its bytes, so a mismatch over large blocks stays readable.
void PrintTo(const Entry& e, std::ostream* os) { *os << "{id " << e.id << ", " << e.block.size() << " bytes}"; }

// Reads an indexed merge file back, checking the alignment and fill rules on the way.
std::vector<Entry> read_indexed(const Bytes& file) {
    std::vector<Entry> entries;
    EXPECT_GE(file.size(), 2u);
    // EXPECT_GE records a failure but does not stop the function, so this return is what keeps the
    // count from being read out of a file that is too short.
    if (file.size() < 2) return entries;
    std::size_t n = u16_at(file, 0);
    // The header is a 2-byte count followed by 10 bytes per entry: a 2-byte id, a 4-byte offset
    // and a 4-byte size. From here on pos is the end of what has been accounted for; with two
    // entries it starts at 22.
    std::size_t pos = 2 + 10 * n;
    for (std::size_t k = 0; k < n; ++k) {
        std::uint32_t offset = u32_at(file, 4 + 10 * k), size = u32_at(file, 8 + 10 * k);
        EXPECT_EQ(offset % 16, 0u) << "entry " << k;
        // Rounding pos up to the next multiple of 16 gives the one offset accepted, so a block may
        // not be placed further on than needed. A header ending at 22 puts the first block at 32,
        // and a block ending at 37 puts the next at 48.
        EXPECT_EQ(offset, (pos + 15) & ~std::size_t{15}) << "entry " << k;
        // The second bound keeps the loop inside the buffer when a wrong offset points past the
        // end of the file; that case is then reported by the check below.
        for (std::size_t i = pos; i < offset && i < file.size(); ++i) EXPECT_EQ(file[i], 0xFF) << "fill at " << i;
        if (offset + size > file.size()) {
            ADD_FAILURE() << "entry " << k << " beyond the end";
            return entries;
        }
        entries.push_back({u16_at(file, 2 + 10 * k), Bytes(file.begin() + offset, file.begin() + offset + size)});
        pos = offset + size;
    }
    // With no entries this compares the bare 2-byte header with the file size, so an empty table
    // must not be followed by data either.
    EXPECT_EQ(pos, file.size()) << "nothing follows the last block";
    return entries;
}

// Names of the entries of `dir` in the order the directory lists them.
std::vector<std::string> listing(const fs::path& dir) {
    // The order of directory_iterator is unspecified, so tests on equal ids must ask for it at run
    // time and cannot hard-code one. Other tests use just the number of names, to detect leftover
    // files.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// GoogleTest builds a new fixture object for each test, so each one works in its own TempDir and
// may reuse directory names such as "asr" or "dnn".
class MergeFile : public ::testing::Test {
protected:
    TempDir tmp;
    // Creates missing parents too, so a nested name like "build/model.lite" works. The last
    // component matters to callers, since the default output of dir("user") is user/user.bin.
    fs::path dir(const std::string& name) {
        fs::path p = tmp / name;
        fs::create_directories(p);
        return p;
    }
};

TEST_F(MergeFile, UserFileWorkedBytesAndConsoleLines) {
    // The files are created in reverse id order so that the sorted result cannot come from
    // creation order alone.
    fs::path in = dir("user");
    write_text(in / "[2]b", "BB");
    write_text(in / "[1]a.txt", "AAAAA");
    ProcessResult r = run_qzkit({"merge-file", "user-file", "-i", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "input dir: " + in.string() + "\noutput name: " + (in / "user.bin").string() + "\n");
    EXPECT_EQ(r.err, "");
    // Worked layout: count 2, then id 1 at offset 32 with size 5, then id 2 at offset 48 with size
    // 2. The header ends at 22, so ten fill bytes lead to 32; the first block ends at 37, so
    // eleven more lead to 48. The last block gets no fill, which makes the file 50 bytes long.
    const Bytes expected = {2,    0,    1,    0,    32,   0,    0,    0,    5,    0,    0,    0,    2,    0,    48, 0,
                            0,    0,    2,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            'A',  'A',  'A',  'A',  'A',  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            'B',  'B'};
    EXPECT_EQ(read_bytes(in / "user.bin"), expected);
}

TEST_F(MergeFile, SelectsNumberedRegularFilesOnly) {
    fs::path in = dir("sel");
    write_text(in / "[0]", "zero");
    // Leading zeros are accepted and the id is the numeric value, 42. Five digits still count as a
    // number, while the six digits of [123456]x below do not.
    write_text(in / "[00042]x.bin", "forty-two");
    write_text(in / "[7]a b", "seven");
    // An empty file is still an entry: it gets a table record with size 0.
    write_text(in / "[9]empty", "");
    write_text(in / "target", "linked");
    // A link is judged by its target. This one leads to a regular file and is merged under the
    // link's own number, 5, while the broken link after it is passed over without an error.
    fs::create_symlink("target", in / "[5]link");
    fs::create_symlink("missing", in / "[6]broken");
    for (const char* name : {"[123456]x", "x[1]", "[1a]", "[ 1]", "plain"}) write_text(in / name, "no");
    // A directory with a numbered name is not an input for user-file, and the search does not go
    // down into it, so [1]deep must not show up as id 1.
    fs::create_directories(in / "[3]");
    write_text(in / "[3]" / "[1]deep", "no");

    ProcessResult r = run_qzkit({"merge", "user-file", "-i", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The order is numeric, 0, 5, 7, 9, 42. Sorting the names as text would place [00042]x.bin
    // ahead of [5]link.
    std::vector<Entry> want = {{0, bytes_of("zero")},  {5, bytes_of("linked")},   {7, bytes_of("seven")},
                               {9, {}},                 {42, bytes_of("forty-two")}};
    EXPECT_EQ(read_indexed(read_bytes(in / "sel.bin")), want);
}

TEST_F(MergeFile, EqualIdsStayInListingOrder) {
    fs::path in = dir("dup");
    // Four spellings of id 1, each file holding its own name, so the blocks in the output reveal
    // the order in which the files were taken.
    for (const char* name : {"[1]a", "[01]b", "[001]c", "[2]z", "[0001]d"}) write_text(in / name, name);
    std::vector<Entry> want;
    // The expected order is read from the directory itself: sorting by id has to be stable over
    // the listing, with [2]z last wherever the directory lists it.
    for (const std::string& name : listing(in))
        if (name != "[2]z") want.push_back({1, bytes_of(name)});
    want.push_back({2, bytes_of("[2]z")});
    ASSERT_EQ(run_qzkit({"merge-file", "user-file", "-i", in.string()}).status, 0);
    EXPECT_EQ(read_indexed(read_bytes(in / "dup.bin")), want);
}

TEST_F(MergeFile, OutputPathRule) {
    struct Case {
        std::vector<std::string> args;
        std::string output;  // relative to the temporary directory
    };
    dir("in");
    write_text(tmp / "in" / "[1]x", "x");
    dir("out");
    dir("build/model.lite");
    // The output name is the directory's last component with its extension replaced by .bin, so
    // model.lite gives model.bin. Trailing slashes are dropped before the name is taken.
    const Case cases[] = {
        {{"-i", "in"}, "in/in.bin"},
        {{"-i", "in", "-o", "out"}, "out/out.bin"},
        {{"-i", "in", "-o", "build/model.lite"}, "build/model.lite/model.bin"},
        {{"-i", "in/", "-o", "out//"}, "out/out.bin"},
        {{"-i", "in", "-o"}, "in/in.bin"},  // -o without a value counts as absent
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"merge-file", "user-file"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The paths in the table are relative, so the process has to run with the temporary
        // directory as its working directory.
        ProcessResult r = run_qzkit(args, tmp.path());
        ASSERT_EQ(r.status, 0) << c.output << ": " << r.err;
        EXPECT_THAT(r.out, HasSubstr("output name: " + c.output + "\n"));
        EXPECT_TRUE(fs::exists(tmp / c.output)) << c.output;
        // The first and last cases both write in/in.bin. Without this removal the existence check
        // of the last case would be met by the file from the first.
        fs::remove(tmp / c.output);
    }
}

TEST_F(MergeFile, DefaultInputIsTheWorkingDirectoryResolved) {
    fs::path real = dir("real");
    write_text(real / "[1]x", "x");
    fs::create_directory_symlink(real, tmp / "alias");
    ProcessResult r = run_qzkit({"merge-file", "user-file"}, tmp / "alias");
    ASSERT_EQ(r.status, 0) << r.err;
    // The working directory is entered through the link "alias", yet the printed paths and the
    // output name come from its real location: real.bin, not alias.bin. canonical() also resolves
    // any links in the path of the temporary directory itself.
    fs::path resolved = fs::canonical(real);
    EXPECT_EQ(r.out, "input dir: " + resolved.string() + "\noutput name: " + (resolved / "real.bin").string() + "\n");
    EXPECT_TRUE(fs::exists(real / "real.bin"));
}

TEST_F(MergeFile, NoNumberedFileWritesNothing) {
    fs::path in = dir("none");
    write_text(in / "readme", "x");
    for (const char* sub : {"user-file", "asr-file", "nn-file"}) {
        ProcessResult r = run_qzkit({"merge-file", sub, "-i", in.string()});
        // Finding nothing to merge counts as success, with status 0 and a message on standard
        // output, and no file is created.
        EXPECT_EQ(r.status, 0) << sub;
        // Just the end is compared because these subcommands may print their directory lines
        // first. The group run below is compared whole, since the message is all it prints.
        EXPECT_THAT(r.out, ::testing::EndsWith("can't find valid file\n")) << sub;
        EXPECT_FALSE(fs::exists(in / "none.bin")) << sub;
    }
    ProcessResult r = run_qzkit({"merge-file", "group", "-i", in.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "can't find valid group directory\n");
    EXPECT_FALSE(fs::exists(in / "none.bin"));
}

TEST_F(MergeFile, FailuresLeaveNoOutputAndKeepAnEarlierOne) {
    fs::path in = dir("fail");
    write_bytes(in / "[1]a", Bytes(200, 'd'));
    // The 180-byte minimum applies to asr-file inputs and to the models given with -a. user-file
    // accepts this file, so the user-file cases here have to fail for other reasons.
    write_bytes(in / "[2]model", Bytes(100, 1));  // too short for an info structure
    fs::path out = in / "fail.bin";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The cases cover an option without a value, an empty value, missing directories, paths such
    // as "." and "/" that yield no output name, and models that are too short. In the nn-file
    // cases the input directory is good and the failure comes from the -a directory.
    const Case cases[] = {
        {{"user-file", "-i"}, "-i/--input-dir"},
        {{"group", "-i", ""}, "-i/--input-dir"},
        {{"user-file", "-i", (tmp / "missing").string()}, "missing"},
        {{"user-file", "-i", in.string(), "-o", (tmp / "nowhere").string()}, "nowhere"},
        {{"user-file", "-i", in.string(), "-o", "."}, "'.'"},
        {{"group", "-i", "/"}, "'/'"},
        {{"asr-file", "-i", in.string()}, "[2]model: shorter than 180 bytes"},
        {{"nn-file", "-i", in.string(), "-a", (tmp / "noasr").string()}, "noasr"},
        {{"nn-file", "-i", in.string(), "-a", in.string()}, "[2]model: shorter than 180 bytes"},
    };
    // fail.bin carries no number, so it is not picked up as an input. Its text shows whether a
    // failed run touched the existing output.
    write_text(out, "earlier output");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"merge-file"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The run starts inside the input directory, so "-o ." refers to a directory that exists
        // and is refused for its name alone.
        ProcessResult r = run_qzkit(args, in);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(read_text(out), "earlier output") << c.message;
        // The three names are [1]a, [2]model and fail.bin; a fourth would be a temporary file left
        // by the failed run.
        EXPECT_EQ(listing(in).size(), 3u) << c.message << ": no stray temporary file";
    }
}

TEST_F(MergeFile, ReadFailureWhileWritingKeepsTheEarlierOutput) {
    // The second file delivers fewer bytes than the listing found (it changed,
    // or its file system claims more than it has): the merge fails after its
    // output was started, and must leave nothing behind.
    fs::path in = dir("mid");
    // The large first file is intact, so its bytes are written before the short second file is
    // reached.
    write_bytes(in / "[1]a", pattern_bytes(100000));
    write_bytes(in / "[2]short", pattern_bytes(4096));
    write_text(in / "mid.bin", "earlier output");
    // Takes the place of the normal opener: [2]short was listed with 4096 bytes but yields 10 when
    // read, while other paths open normally.
    auto open = [](const fs::path& p) -> std::unique_ptr<qz::InputFile> {
        if (p.filename() == "[2]short") return qz::memory_input_file(p.string(), Bytes(10, 'x'));
        return qz::open_input_file(p);
    };
    try {
        // The output object lives inside the try block, so the exception destroys it before
        // commit() is reached and before the checks below look at the directory.
        qz::FileOutput out(in / "mid.bin");
        qz::merge_tool::file_merge::merge(qz::merge_tool::get_merge_files(in, in / "mid.bin"), out, open);
        out.commit();
        ADD_FAILURE() << "the merge succeeded";
    } catch (const std::exception& e) {
        EXPECT_THAT(std::string(e.what()), HasSubstr("[2]short"));
    }
    EXPECT_EQ(read_text(in / "mid.bin"), "earlier output");
    EXPECT_EQ(listing(in).size(), 3u) << "no stray temporary file";
}

// The entry points on files in memory: the merge file into memory, and the
// lines main prints returned, never written to the console.
TEST(MergeEntryPoints, RunOnBytesAndReturnTheirMessages) {
    // The names are plain map keys and nothing is read from disk. files.at() throws for an unknown
    // name, so a mistyped path fails the test and does not pass as an empty file.
    std::map<fs::path, Bytes> files = {
        {"[2]b", pattern_bytes(33)}, {"[1]a", bytes_of("first")},
        {"[1]asr", make_asr_model(content_with_marker(64, 8, "RECORD01"), Bytes(9, 0xD0))},
        {"[2]asr", make_asr_model(Bytes(40, 0x11), Bytes(3, 0xD1))},  // no prun_table
    };
    const qz::merge_tool::FileOpener open = [&](const fs::path& p) {
        return qz::memory_input_file(p.string(), files.at(p));
    };
    // Ids are handed out counting down, so the records arrive in descending order: "[2]b" gets 2
    // and "[1]a" gets 1. The results are expected ascending, which shows that the merge functions
    // sort for themselves.
    auto listed = [&](std::vector<fs::path> names, std::uint32_t first_id = 2) {
        std::vector<qz::merge_tool::MergeRecord> records;
        for (const fs::path& n : names) records.push_back({n, files.at(n).size(), first_id--});
        return records;
    };
    namespace mt = qz::merge_tool;

    qz::MemoryOutput user;
    mt::Merged merged = mt::file_merge::merge(listed({"[2]b", "[1]a"}), user, open);
    EXPECT_TRUE(merged.written);
    EXPECT_TRUE(merged.messages.empty());
    EXPECT_EQ(read_indexed(user.bytes), (std::vector<Entry>{{1, bytes_of("first")}, {2, pattern_bytes(33)}}));

    qz::MemoryOutput nn;
    const Bytes optimize = bytes_of("OPT");
    // The id comes from the record, here 7, and not from the number in the file name. The optimize
    // bytes follow the file's own, giving "firstOPT" as a single block of 8 bytes.
    merged = mt::dnn_merge::merge(listed({"[1]a"}, 7), optimize, nn, open);
    EXPECT_EQ(read_indexed(nn.bytes), (std::vector<Entry>{{7, bytes_of("firstOPT")}}));

    qz::MemoryOutput asr;
    merged = mt::asr_merge::merge(listed({"[2]asr", "[1]asr"}), asr, open);
    EXPECT_EQ(merged.messages, std::vector<std::string>{"has no prun_table"});
    const auto entries = read_indexed(asr.bytes);
    ASSERT_EQ(entries.size(), 2u);
    // entries[1] is the model with id 2, the one without the marker. Its 20-byte record is all
    // 0xFF, and it accounts for the single message above.
    EXPECT_EQ(Bytes(entries[1].block.end() - 20, entries[1].block.end()), Bytes(20, 0xFF));

    qz::MemoryOutput group;
    std::vector<mt::MergeGroup> groups = {{"[3]g", 3, listed({"[2]b", "[1]a"})}};
    merged = mt::group_merge::merge(groups, group, open);
    EXPECT_TRUE(merged.written);
    // Total 68 bytes: the group count (2), one group record (6), the group's file count (2), two
    // file records (20) and the data, 5 + 33. Group output has no alignment fill.
    EXPECT_EQ(group.bytes.size(), 2 + 6 + 2 + 20 + 5 + 33u);

    // Nothing to merge: the message, and the sink untouched.
    for (auto* run : {+[](qz::OutputSink& o, const mt::FileOpener& f) { return mt::file_merge::merge({}, o, f); },
                      +[](qz::OutputSink& o, const mt::FileOpener& f) { return mt::asr_merge::merge({}, o, f); },
                      +[](qz::OutputSink& o, const mt::FileOpener& f) { return mt::dnn_merge::merge({}, {}, o, f); }}) {
        // A new sink for each function, so the emptiness check speaks for that call alone. The
        // unary plus on the lambdas turns them into function pointers of one type, which the
        // braced list needs.
        qz::MemoryOutput none;
        merged = run(none, open);
        EXPECT_FALSE(merged.written);
        EXPECT_EQ(merged.messages, std::vector<std::string>{"can't find valid file"});
        EXPECT_TRUE(none.bytes.empty());
    }
    qz::MemoryOutput none;
    merged = mt::group_merge::merge({}, none, open);
    EXPECT_EQ(merged.messages, std::vector<std::string>{"can't find valid group directory"});
    EXPECT_TRUE(none.bytes.empty());
}

TEST_F(MergeFile, IdsAboveSixteenBitsAreRefused) {
    fs::path in = dir("big");
    write_text(in / "[1]a", "a");
    // 65536 has five digits and so passes as a numbered name, but it does not fit the 16-bit id
    // field. The run is refused as a whole; the valid [1]a is not merged alone.
    write_text(in / "[65536]b", "b");
    ProcessResult r = run_qzkit({"merge-file", "user-file", "-i", in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("[65536]b: id 65536 is above 65535"));
    EXPECT_FALSE(fs::exists(in / "big.bin"));

    fs::path groups = dir("groups");
    // The group directory is empty, which shows that a group's id is checked even when it has no
    // files to merge.
    fs::create_directories(groups / "[70000]g");
    r = run_qzkit({"merge-file", "group", "-i", groups.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("group id 70000"));
}

TEST_F(MergeFile, OutputIsNeverReadBackAsAnInput) {
    // The output of [3]asr is [3]asr/[3]asr.bin, a numbered file itself.
    fs::path in = dir("[3]asr");
    write_text(in / "[1]a", "first");
    ASSERT_EQ(run_qzkit({"merge-file", "user-file", "-i", in.string()}).status, 0);
    Bytes once = read_bytes(in / "[3]asr.bin");
    ProcessResult again = run_qzkit({"merge-file", "user-file", "-i", in.string()});
    ASSERT_EQ(again.status, 0) << again.err;
    // If the first output were taken as input 3, the second run would hold two entries. Identical
    // bytes show that the output path is left out of the selection.
    EXPECT_EQ(read_bytes(in / "[3]asr.bin"), once);
    EXPECT_EQ(read_indexed(once), (std::vector<Entry>{{1, bytes_of("first")}}));
}

TEST_F(MergeFile, VersionsAndNoNestedSubcommand) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // "merge" is accepted as another name for "merge-file", and the version line says merge-file
    // in either case. Without a subcommand the command prints nothing and succeeds.
    const Case cases[] = {
        {{"merge-file", "nn-file", "-v"}, "qzkit merge-file nn-file 1.0\n"},
        {{"merge", "asr-file", "--version"}, "qzkit merge-file asr-file 1.1\n"},
        {{"merge-file", "user-file", "-v"}, "qzkit merge-file user-file 1.0\n"},
        {{"merge", "group", "-v"}, "qzkit merge-file group 1.0\n"},
        {{"merge-file"}, ""},
        {{"merge"}, ""},
    };
    for (const Case& c : cases) {
        ProcessResult r = run_qzkit(c.args, tmp.path());
        EXPECT_EQ(r.status, 0) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    // Neither the version option nor a bare command may start a merge in the working directory,
    // which would be the default input.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    // Errors in the command line itself, such as an unknown subcommand or an option the subcommand
    // lacks, end with status 2. Failures during a run give 1.
    EXPECT_EQ(run_qzkit({"merge-file", "asr", "-i", "."}, tmp.path()).status, 2);
    EXPECT_EQ(run_qzkit({"merge-file", "group", "-a", "x"}, tmp.path()).status, 2);
}

// ---- asr-file

struct AsrCase {
    const char* name;
    Bytes file;
    // An empty vector stands for the whole file; the loop that builds the expected entries
    // substitutes it.
    Bytes content;  // what the entry holds before the record
    std::string record;  // "" for 20 bytes 0xFF
};

TEST_F(MergeFile, AsrModelsAreCutBeforeTheirDnnOutpBlock) {
    Bytes c1 = content_with_marker(200, 50, "RECORD01");
    Bytes c2 = content_with_marker(90, 3, "RECORD02");
    Bytes c3 = content_with_marker(64, 5, "RECORD03");
    // The content ends up without the marker, while the block cut away has one. The expected
    // all-0xFF record shows that the search covers just the part that is kept.
    Bytes late = content_with_marker(100, 300);  // marker placed beyond the content
    Bytes late_block = content_with_marker(60, 10, "INBLOCK!");
    // The block starts at 0, and cutting there would leave nothing. The expected entry keeps the
    // whole file, and the marker at 20 is found.
    Bytes whole_start0 = make_asr_model({}, content_with_marker(40, 20, "START0!!"));
    // The marker text is 12 characters long, so at 288 it ends exactly at 300. The record then
    // holds those 12 bytes and 8 of fill, and nothing is read beyond the file.
    Bytes plain = content_with_marker(300, 288, "");  // no info structure, marker ends the file
    Bytes negative = content_with_marker(200, 0, "NEGCOUNT");
    // With 0x80 passed here, the DNN_OUTP entry at 10 is not used: the expected content is the
    // whole file, with no cut.
    auto neg_info = make_info_struct({{"DNN_OUTP", 10, 10}}, 0x80);
    negative.insert(negative.end(), neg_info.begin(), neg_info.end());
    // The cut depends on the start alone: a block running past the end of the
    // file, or of negative size, is cut at its start; a start beyond the end
    // of the file is no usable entry.
    auto with_entry = [](Bytes file, std::int32_t start, std::int32_t size) {
        auto info = make_info_struct({{"DNN_OUTP", start, size}});
        file.insert(file.end(), info.begin(), info.end());
        return file;
    };
    Bytes past_end = with_entry(content_with_marker(200, 0, "PASTEND!"), 150, 1000);
    Bytes negative_size = with_entry(content_with_marker(200, 0, "NEGSIZE!"), 150, -7);
    // 200 bytes of content plus the 180-byte info structure make 380, so a start of 381 lies just
    // outside the file and the model is kept whole.
    Bytes beyond = with_entry(content_with_marker(200, 0, "BEYOND!!"), 381, 0);

    const AsrCase cases[] = {
        {"[0]beyond", beyond, beyond, "<prun_table>BEYOND!!"},
        {"[1]cut", make_asr_model(c1, Bytes(77, 0xD0)), c1, "<prun_table>RECORD01"},
        {"[2]cut", make_asr_model(c2, Bytes(5, 0xD1)), c2, "<prun_table>RECORD02"},
        {"[3]start0", whole_start0, whole_start0, "<prun_table>START0!!"},
        {"[4]late", make_asr_model(late, late_block), late, ""},
        {"[5]plain", plain, plain, "<prun_table>"},
        {"[6]negative", negative, negative, "<prun_table>NEGCOUNT"},
        {"[7]past_end", past_end, Bytes(past_end.begin(), past_end.begin() + 150), "<prun_table>PASTEND!"},
        {"[8]nodnn", [&] {
             // This structure is valid but has no DNN_OUTP entry, so there is nowhere to cut and
             // the info structure stays in the merged block.
             Bytes f = c3;
             auto info = make_info_struct({{"FEATURES", 0, 64}});
             f.insert(f.end(), info.begin(), info.end());
             return f;
         }(), {}, "<prun_table>RECORD03"},
        {"[9]negative_size", negative_size, Bytes(negative_size.begin(), negative_size.begin() + 150),
         "<prun_table>NEGSIZE!"},
    };
    fs::path in = dir("asr");
    std::vector<Entry> want;
    for (const AsrCase& c : cases) {
        write_bytes(in / c.name, c.file);
        Bytes block = c.content.empty() ? c.file : c.content;
        Bytes record(c.record.begin(), c.record.end());
        // A record is always 20 bytes: the 12-character marker and the 8 bytes after it, or less
        // with 0xFF behind. An empty string becomes 20 bytes of 0xFF.
        record.resize(20, 0xFF);
        block.insert(block.end(), record.begin(), record.end());
        // Reads a single digit, so the names in this table must keep the form [0] to [9] and stay
        // in ascending order to match the output.
        want.push_back({static_cast<std::uint16_t>(c.name[1] - '0'), block});
    }
    ProcessResult r = run_qzkit({"merge-file", "asr-file", "-i", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The message appears once because [4]late is the one model in the table whose kept part lacks
    // the marker.
    EXPECT_EQ(r.out, "input dir: " + in.string() + "\noutput name: " + (in / "asr.bin").string() +
                         "\nhas no prun_table\n");
    EXPECT_EQ(read_indexed(read_bytes(in / "asr.bin")), want);
    for (const AsrCase& c : cases) EXPECT_EQ(read_bytes(in / c.name), c.file) << "models stay as they are";
}

TEST_F(MergeFile, AsrSlotThatIsNotTextStopsTheRun) {
    fs::path in = dir("badslot");
    Bytes model = content_with_marker(100, 0);
    // Slot 1 holds a usable DNN_OUTP entry, but the bytes in slot 0 are not valid text. The run
    // must stop there and not skip ahead to the good slot.
    auto info = make_info_struct({{"\xff\xfe", 0, 0}, {"DNN_OUTP", 50, 10}});
    model.insert(model.end(), info.begin(), info.end());
    write_bytes(in / "[1]m", model);
    ProcessResult r = run_qzkit({"merge-file", "asr-file", "-i", in.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("[1]m: name slot 0"));
    EXPECT_FALSE(fs::exists(in / "badslot.bin"));
}

// ---- nn-file

TEST_F(MergeFile, NnFileAppendsTheSmallestDnnOutpBlock) {
    fs::path asr = dir("asr");
    // Text order of the paths is [10]a, [2]a, [3]a, [4]a: not id order.
    Bytes b300(300, 0xA3), b120a = pattern_bytes(120, 7), b120b(120, 0xB2);
    Bytes m10 = make_asr_model(content_with_marker(30, 0), b300);
    write_bytes(asr / "[10]a", m10);
    write_bytes(asr / "[2]a", make_asr_model(content_with_marker(30, 0), b120a));
    write_bytes(asr / "[3]a", make_asr_model(content_with_marker(30, 0), b120b));
    // A model without an info structure offers no candidate, and it is passed over without failing
    // the run.
    write_bytes(asr / "[4]a", content_with_marker(400, 0));  // no info structure

    fs::path dnn = dir("dnn");
    Bytes d1 = pattern_bytes(100, 1), d2 = pattern_bytes(100, 2);
    write_bytes(dnn / "[2]net", d2);
    write_bytes(dnn / "[1]net", d1);

    ProcessResult r = run_qzkit({"merge-file", "nn-file", "-i", dnn.string(), "-a", asr.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "input dir: " + dnn.string() + "\noutput name: " + (dnn / "dnn.bin").string() +
                         "\nasr dir: " + asr.string() + "\n");
    Bytes out = read_bytes(dnn / "dnn.bin");
    Bytes e1 = d1, e2 = d2;
    e1.insert(e1.end(), b120a.begin(), b120a.end());
    e2.insert(e2.end(), b120a.begin(), b120a.end());
    EXPECT_EQ(read_indexed(out), (std::vector<Entry>{{1, e1}, {2, e2}}));
    // Offset 14 is the second entry's offset field: 2 for the count, 10 for the first record and 2
    // for the id. The first block ends at 252, so the second begins at 256.
    EXPECT_EQ(u32_at(out, 14), 256u);  // 32 + 220 rounded up
    EXPECT_EQ(read_bytes(asr / "[10]a"), m10) << "the ASR models stay as they are";
}

TEST_F(MergeFile, NnFileWorkedOffsets) {
    fs::path asr = dir("asr");
    Bytes block = pattern_bytes(40, 9);
    write_bytes(asr / "[1]m", make_asr_model(content_with_marker(64, 0), block));
    fs::path dnn = dir("dnn");
    write_bytes(dnn / "[1]a", Bytes(100, 0x11));
    write_bytes(dnn / "[2]b", Bytes(100, 0x22));
    // Without -i the input is the working directory, so the run starts in dnn and the output is
    // dnn.bin there.
    ASSERT_EQ(run_qzkit({"merge-file", "nn-file", "-a", asr.string()}, dnn).status, 0);
    Bytes out = read_bytes(dnn / "dnn.bin");
    EXPECT_EQ(u16_at(out, 0), 2);
    EXPECT_EQ(u32_at(out, 4), 32u);
    // The stated size covers the file and the appended block, 100 + 40. The first entry ends at 32
    // + 140 = 172, which rounds up to 176 for the second.
    EXPECT_EQ(u32_at(out, 8), 140u);
    EXPECT_EQ(u32_at(out, 14), 176u);
    EXPECT_EQ(u32_at(out, 18), 140u);
    EXPECT_EQ(out.size(), 176u + 140);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + 176 + 100));
}

TEST_F(MergeFile, NnFileBlockRunningPastTheEndOfItsModel) {
    // A block that runs past the end of its file is a candidate with the size
    // its entry states; picked, it gives the bytes from its start to the end.
    fs::path asr = dir("asr");
    write_bytes(asr / "[1]a", make_asr_model(content_with_marker(30, 0), Bytes(120, 0xA1)));
    Bytes past = content_with_marker(200, 0);
    // The candidates compare as 120, 100 and 101. Dropping the overrunning entry would make [3]c
    // win with 101, so the expected bytes show that it stays in the running.
    auto info = make_info_struct({{"DNN_OUTP", 300, 100}});  // 100 stated, 80 there
    past.insert(past.end(), info.begin(), info.end());
    write_bytes(asr / "[2]b", past);
    write_bytes(asr / "[3]c", make_asr_model(content_with_marker(30, 0), Bytes(101, 0xC3)));

    fs::path dnn = dir("dnn");
    Bytes d1 = pattern_bytes(40, 1);
    write_bytes(dnn / "[1]net", d1);
    ProcessResult r = run_qzkit({"merge-file", "nn-file", "-i", dnn.string(), "-a", asr.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes expected = d1;
    ASSERT_EQ(past.size(), 380u);
    // The entry starts at 300 in a file of 380 bytes, so 80 bytes are appended to the 40 of the
    // net.
    expected.insert(expected.end(), past.begin() + 300, past.end());
    EXPECT_EQ(read_indexed(read_bytes(dnn / "dnn.bin")), (std::vector<Entry>{{1, expected}}));
}

TEST_F(MergeFile, NnFileWithoutOptimizeDataIsTheUserFileMerge) {
    fs::path dnn = dir("dnn");
    write_bytes(dnn / "[3]c", pattern_bytes(33, 3));
    write_bytes(dnn / "[1]a", pattern_bytes(17, 1));
    write_bytes(dnn / "[2]empty", {});
    fs::path reference = dir("ref");
    // The user-file result serves as the reference: with nothing to append, nn-file must produce
    // the same bytes, including the zero-size entry for [2]empty.
    ASSERT_EQ(run_qzkit({"merge-file", "user-file", "-i", dnn.string(), "-o", reference.string()}).status, 0);

    fs::path no_entry = dir("asr_no_entry");
    write_bytes(no_entry / "[1]m", content_with_marker(500, 0));
    write_bytes(no_entry / "[2]m", make_asr_model(content_with_marker(10, 0), Bytes(20, 1)));
    Bytes broken = content_with_marker(300, 0);  // its entry starts beyond the end of the file
    // The file is 300 + 180 = 480 bytes long, so a start of 481 makes the entry unusable and it
    // offers no candidate.
    auto info = make_info_struct({{"DNN_OUTP", 481, 10}});
    broken.insert(broken.end(), info.begin(), info.end());
    write_bytes(no_entry / "[2]m", broken);
    fs::path empty_entry = dir("asr_empty_entry");
    write_bytes(empty_entry / "[1]m", make_asr_model(content_with_marker(10, 0), Bytes(50, 1)));
    // Size 0 beats the 50 bytes of [1]m. The empty block is picked and appends nothing; it is not
    // skipped in favour of the next larger one.
    write_bytes(empty_entry / "[2]m", make_asr_model(content_with_marker(10, 0), {}));
    // A negative size is the smallest and reads no bytes: nothing is appended either.
    fs::path negative_entry = dir("asr_negative_entry");
    write_bytes(negative_entry / "[1]m", make_asr_model(content_with_marker(10, 0), Bytes(50, 1)));
    Bytes negative = content_with_marker(300, 0);
    auto negative_info = make_info_struct({{"DNN_OUTP", 100, -1}});
    negative.insert(negative.end(), negative_info.begin(), negative_info.end());
    write_bytes(negative_entry / "[2]m", negative);

    struct Case {
        std::vector<std::string> extra;
        std::string asr_line;
    };
    const Case cases[] = {
        {{}, "asr dir: none\n"},
        {{"-a"}, "asr dir: none\n"},
        {{"-a", no_entry.string()}, "asr dir: " + no_entry.string() + "\n"},
        {{"-a", empty_entry.string()}, "asr dir: " + empty_entry.string() + "\n"},
        {{"-a", negative_entry.string()}, "asr dir: " + negative_entry.string() + "\n"},
    };
    fs::path out = dir("out");
    for (const Case& c : cases) {
        std::vector<std::string> args = {"merge-file", "nn-file", "-i", dnn.string(), "-o", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessResult r = run_qzkit(args);
        ASSERT_EQ(r.status, 0) << c.asr_line << r.err;
        // The directory is reported even when none of its models supplies a block. "none" is
        // printed when -a is absent or has no value.
        EXPECT_THAT(r.out, ::testing::EndsWith(c.asr_line));
        EXPECT_EQ(read_bytes(out / "out.bin"), read_bytes(reference / "ref.bin")) << c.asr_line;
    }
}

// ---- group

TEST_F(MergeFile, GroupWorkedLayout) {
    fs::path in = dir("grp");
    fs::create_directories(in / "[1]first");
    fs::create_directories(in / "[2]");
    write_text(in / "[1]first" / "[2]b", "333");
    write_text(in / "[1]first" / "[1]a", "55555");
    write_text(in / "[2]" / "[1]c", "4444");
    ProcessResult r = run_qzkit({"merge-file", "group", "-i", in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Count 2, then 6 bytes per group: an id and the offset of its file table, 14 and 36. The
    // first table takes 2 + 2 * 10 = 22 bytes and the second 12, so data starts at 48. Data
    // offsets count from the start of the file and the blocks follow each other without fill: 48,
    // 53, 56.
    const Bytes expected = {2, 0, 1, 0, 14, 0, 0, 0, 2, 0, 36, 0, 0, 0,                      //
                            2, 0, 1, 0, 48, 0, 0, 0, 5, 0, 0, 0, 2, 0, 53, 0, 0, 0, 3, 0, 0, 0,  //
                            1, 0, 1, 0, 56, 0, 0, 0, 4, 0, 0, 0,                                //
                            '5', '5', '5', '5', '5', '3', '3', '3', '4', '4', '4', '4'};
    EXPECT_EQ(read_bytes(in / "grp.bin"), expected);
}

TEST_F(MergeFile, GroupSelection) {
    fs::path in = dir("sel");
    fs::create_directories(in / "[4]a");
    fs::create_directories(in / "[04]b");
    // A group without files is kept, with a table that is just its count. This differs from
    // finding no group at all, which writes no output.
    fs::create_directories(in / "[1]empty");
    fs::create_directories(in / "[4]a" / "[9]nested");
    fs::create_directories(in / "other");
    write_text(in / "[4]a" / "[1]x", "AX");
    // Files are taken from the group directory itself and not from directories nested in it, even
    // numbered ones.
    write_text(in / "[4]a" / "[9]nested" / "[1]deep", "no");
    write_text(in / "[04]b" / "[1]y", "BY");
    write_text(in / "[2]file", "not a group");
    write_text(in / "other" / "[1]z", "no");
    // An earlier output named like a group is a file, not a group.
    fs::path out = in / "sel.bin";
    ASSERT_EQ(run_qzkit({"merge-file", "group", "-i", in.string()}).status, 0);
    Bytes first = read_bytes(out);
    // The second run finds sel.bin already in the directory and must replace it with the same
    // bytes.
    ASSERT_EQ(run_qzkit({"merge-file", "group", "-i", in.string()}).status, 0);
    EXPECT_EQ(read_bytes(out), first);

    std::vector<std::string> order;
    for (const std::string& name : listing(in))
        if (name == "[4]a" || name == "[04]b") order.push_back(name);
    // Three groups: the empty 1 and two with id 4. Their records are 6 bytes each, so the ids lie
    // at 2, 8 and 14. The tables begin at 2 + 18 = 20, and the empty group's 2 bytes put the next
    // at 22.
    ASSERT_EQ(u16_at(first, 0), 3);
    EXPECT_EQ(u16_at(first, 2), 1);
    EXPECT_EQ(u16_at(first, 8), 4);
    EXPECT_EQ(u16_at(first, 14), 4);
    EXPECT_EQ(u32_at(first, 10), 22u);  // the empty group's table is its count alone
    std::string data(first.end() - 4, first.end());
    // Groups with equal ids keep the listing order, like files do, so the expected data depends on
    // which directory is listed first.
    EXPECT_EQ(data, order[0] == "[4]a" ? "AXBY" : "BYAX");
}

}  // namespace
}  // namespace qz::test
