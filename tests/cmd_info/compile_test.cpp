// The sheet reader, the tables and the file layout on in-memory workbooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "command_sheets.h"
#include "toolkit/cmd_info/compile.h"
#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/sheet_reader.h"
#include "toolkit/cmd_info/tables.h"
#include "common/error.h"

namespace qz::cmd_info {
namespace {

using qz::test::command;
using qz::test::headers;
using qz::test::hex;
using qz::test::Row;
using qz::test::SheetSpec;
using qz::test::unhex;
using qz::test::Val;

// What one compile gave. `bytes` without a value means that the run was stopped, while an empty
// vector means that it ended normally with no models.
struct Result {
    std::optional<std::vector<std::uint8_t>> bytes;  // nothing: the run ended
    int status = 0;                                  // ExitRequest status, or 1 for qz::Error
    std::string out, err, error;
    std::vector<Model> models;
};

// Runs compile() on an in-memory workbook in two ways, checks that they agree and returns what the
// first gave. Exceptions become `status` and `error`, so a test can look at a failed run like any
// other.
Result compile(const std::vector<SheetSpec>& sheets, int version, const std::string& file_name = "[1]cmd.xls",
               bool no_duplicate_check = false, bool xlsx = false) {
    Result r;
    // Dereferenced without a check, so `version` must be one that find_format() knows.
    const Format& format = *find_format(version);
    std::ostringstream out, err;
    ReadOptions options;
    options.no_cmd_id_duplicate_check = no_duplicate_check;
    // The workbook in memory is the same either way; this option is what makes empty cells behave
    // as in an .xls or an .xlsx.
    options.empty_cell_is_text = !xlsx;
    const Workbook book = qz::test::workbook(sheets);
    // Twice: with the count of sheets first (where the format allows, each
    // model is then written as soon as its sheet is read), and without it
    // (every model written at the end). Both must give the same file, the
    // same messages and the same error.
    const SheetSource with_count = sheets_of(book);
    // Hands over the sheets without calling anything else on the handlers, so the compiler isn't
    // told how many will come.
    const SheetSource without_count = [&book](const SheetHandlers& to) {
        for (const Sheet& sheet : book.sheets) to.each(sheet);
    };
    Result other;
    std::ostringstream other_out, other_err;
    // The tuples hold pointers, so each pass fills the outer results and streams in place.
    for (auto [source, result, o, e] : {std::tuple{&with_count, &r, &out, &err},
                                        std::tuple{&without_count, &other, &other_out, &other_err}}) {
        try {
            // A new sink for each pass. When compile() throws, the assignment below is skipped and
            // whatever was written so far is dropped with the sink.
            MemorySink file;
            const Compiled compiled = compile(*source, format, options, make_identifier(file_name, format), file, *o, *e);
            result->bytes = compiled.models == 0 ? std::vector<std::uint8_t>{} : file.bytes;
        } catch (const qz::ExitRequest& ex) {
            // Leaves `error` empty, so such runs are judged by their status and by what they
            // printed.
            result->status = ex.status;
        } catch (const qz::Error& ex) {
            result->status = 1;
            // Nothing prints this text here, so the tests read it from `error`.
            result->error = ex.what();
        }
    }
    // EXPECT and not ASSERT: a fatal check returns from the function without a value, which
    // doesn't compile in one that returns a Result.
    EXPECT_EQ(r.bytes, other.bytes) << "with and without the count of sheets first";
    EXPECT_EQ(r.status, other.status);
    EXPECT_EQ(r.error, other.error);
    EXPECT_EQ(out.str(), other_out.str());
    EXPECT_EQ(err.str(), other_err.str());
    // The models as the sheet reader gives them, also where the tables then fail.
    try {
        std::ostringstream ignored;
        // Reads the sheets once more, into streams that are thrown away so no message appears
        // twice. Reading stops at the first sheet that fails, and the models read before it are
        // kept.
        for (const Sheet& sheet : book.sheets) r.models.push_back(read_model(sheet, format, options, ignored, ignored));
    } catch (const qz::ExitRequest&) {
    } catch (const qz::Error&) {
    }
    r.out = out.str();
    r.err = err.str();
    return r;
}

const auto H1 = headers(1);
const auto H2 = headers(2);
const auto H3 = headers(3);

// ------------------------------------------------------------ byte-exact examples

TEST(CmdInfoFile, Version1ExampleIs98Bytes) {
    // The offsets can be followed by hand: the head starts at 0x18 = 24 and takes 36 bytes, so the
    // commands are at 60 = 0x3C. One 10-byte command leads to 70 = 0x46, where the index also
    // starts because there are no special words. Its 6 bytes lead to the strings at 76 = 0x4C, and
    // "a" with its zero to the voices at 78 = 0x4E.
    auto r = compile({qz::test::sheet("<1>", 1, {command(H1)})}, 1);
    ASSERT_TRUE(r.bytes) << r.out << r.err << r.error;
    EXPECT_EQ(hex(*r.bytes), hex(unhex("01 00  00000000000000000000000000000000  01"
                                       "01 18 00 00 00"
                                       "01 00 00 00 00 00 00 00 3C 00 00 00 00 00 46 00 00 00 46 00 00 00"
                                       "02 00 00 00 4C 00 00 00 01 00 4E 00 00 00"
                                       "01 00 00 28 00 00 10 00 00 00"
                                       "00 00 00 00 01 00"
                                       "61 00"
                                       "80 80 65 00 000000000000000000000000"
                                       "81 03 00 00")));
}

TEST(CmdInfoFile, Version2ExampleIs86Bytes) {
    // The voice list is at 30 and the head at 34 = 0x22. Its 28 bytes put the commands at 62 =
    // 0x3E, and one 12-byte command puts the index at 74 = 0x4A and the strings at 80 = 0x50.
    auto r = compile({qz::test::sheet("<1>", 2, {command(H2)})}, 2);
    ASSERT_TRUE(r.bytes) << r.out << r.err << r.error;
    EXPECT_EQ(hex(*r.bytes), hex(unhex("02 00 00000000000000000000000000000000 01 00 1E 00 00 00 01"
                                       "01 22 00 00 00"
                                       "80 80 65 00"
                                       "01 00 00 00 00 00 3E 00 00 00 00 00 4A 00 00 00 4A 00 00 00"
                                       "02 00 00 00 50 00 00 00"
                                       "00 28 00 00 00 00 01 00 10 00 00 00"
                                       "00 00 00 00 00 00"
                                       "61 00"
                                       "69 03 00 00")));
}

TEST(CmdInfoFile, Version3ExampleIs102Bytes) {
    // Differs from the version 2 file by a 38-byte head, 14-byte commands and the protocol tables
    // at the end.
    auto r = compile({qz::test::sheet("<1>", 3,
                                      {command(H3, {{"功能实现", "0x0102"},
                                                    {"是否自动播放提示音", "YES"},
                                                    {"识别发送协议", "0102"}})})},
                     3);
    ASSERT_TRUE(r.bytes) << r.out << r.err << r.error;
    // The head's 03 01 are the widths of the two protocol entries, with their offsets 0x5E = 94
    // and 0x61 = 97 after them. The function id 0x0102 is stored low byte first, as 02 01, at the
    // end of the command.
    EXPECT_EQ(hex(*r.bytes), hex(unhex("03 00 00000000000000000000000000000000 01 00 1E 00 00 00 01"
                                       "01 22 00 00 00"
                                       "80 80 65 00"
                                       "01 00 00 00 00 00 48 00 00 00 00 00 56 00 00 00 56 00 00 00"
                                       "02 00 00 00 5C 00 00 00 03 01 5E 00 00 00 61 00 00 00"
                                       "20 28 00 00 00 00 01 00 10 00 00 00 02 01"
                                       "00 00 00 00 00 00"
                                       "61 00"
                                       "02 01 02"
                                       "00"
                                       "83 04 00 00")));
}

// Offsets of a format-version-1 model head at `h`.
struct HeadV1 {
    std::uint16_t commands, dnn, asr, group;
    std::uint32_t cmd_off;
    std::uint16_t specials;
    std::uint32_t special_off, index_off, str_size, str_off;
    std::uint16_t voices;
    std::uint32_t voice_off;
};

// Reads the 36 bytes of a head, low byte first. The values are put together from single bytes
// because the layout is packed, with 4-byte fields at places such as 14 and 18. A head reaching
// past the file makes at() throw instead of reading stray memory.
HeadV1 head_v1(const std::vector<std::uint8_t>& b, std::size_t h) {
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b.at(h + at) | b.at(h + at + 1) << 8); };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
    // The order of these reads must match the order of the fields in HeadV1.
    return {u16(0), u16(2), u16(4), u16(6), u32(8), u16(12), u32(14), u32(18), u32(22), u32(26), u16(30), u32(32)};
}

TEST(CmdInfoFile, TwoModelsHaveAbsoluteOffsetsAndEmptyModelPointsAfterItsHead) {
    // The rows stand in the order 5, 3 and the tables must come out as 3, 5. The second sheet has
    // a header and no commands, and the file name supplies the identifier.
    auto r = compile({qz::test::sheet("first<7>", 1,
                                      {command(H1, {{"命令词", "b"}, {"命令词ID", 5}}),
                                       command(H1, {{"命令词", "ab"}, {"命令词ID", 3}, {"特殊词计数", -2}})}),
                      qz::test::sheet("empty<9>", 1, {})},
                     1, "x{ABC}.xls");
    ASSERT_TRUE(r.bytes) << r.out << r.err << r.error;
    const auto& b = *r.bytes;
    // Identifier ABC, then zeros; two models.
    EXPECT_EQ(hex({b.begin() + 2, b.begin() + 19}), "41 42 43 00 00 00 00 00 00 00 00 00 00 00 00 00 02");
    // Each model has a 5-byte entry after the count: its ID, then the offset of its head. So the
    // IDs are at 19 and 24.
    EXPECT_EQ(b[19], 7);
    EXPECT_EQ(b[24], 9);
    // Two entries of 5 bytes after the first 19 put the first head at 29.
    const std::uint32_t h1 = 29, h2 = b[25] | b[26] << 8 | b[27] << 16 | b[28] << 24;
    EXPECT_EQ(b[20] | b[21] << 8, h1);
    auto m1 = head_v1(b, h1);
    EXPECT_EQ(m1.commands, 2);
    EXPECT_EQ(m1.cmd_off, h1 + 36);
    EXPECT_EQ(m1.specials, 1);
    // Two commands of 10 bytes each come before the special words, whose one entry takes 3 bytes.
    // Then come two index entries of 6 bytes, and "ab" and "b" with their zeros, 5 bytes in all.
    EXPECT_EQ(m1.special_off, m1.cmd_off + 20);
    EXPECT_EQ(m1.index_off, m1.special_off + 3);
    EXPECT_EQ(m1.str_off, m1.index_off + 12);
    EXPECT_EQ(m1.str_size, 5u);
    EXPECT_EQ(m1.voices, 1);  // both commands share the voice 101
    EXPECT_EQ(m1.voice_off, m1.str_off + 5);
    // One 16-byte voice entry ends the first model, and the next head follows without a gap.
    EXPECT_EQ(h2, m1.voice_off + 16);
    // Command table in ID order (3, then 5), special entry 03 00 FE.
    EXPECT_EQ(b[m1.cmd_off], 3);
    EXPECT_EQ(b[m1.cmd_off + 2], IS_SPECIAL_WORD);
    EXPECT_EQ(b[m1.cmd_off + 10], 5);
    // The ID 3 in two bytes, then the count -2 as a signed byte, FE.
    EXPECT_EQ(hex({b.begin() + m1.special_off, b.begin() + m1.special_off + 3}), "03 00 fe");
    // Strings "ab" (ID 3) before "b" (ID 5).
    EXPECT_EQ(hex({b.begin() + m1.index_off, b.begin() + m1.index_off + 12}), "00 00 00 00 03 00 03 00 00 00 05 00");
    auto m2 = head_v1(b, h2);
    EXPECT_EQ(m2.commands, 0);
    // An empty model still has a full head, and all its table offsets name the byte after it.
    for (auto off : {m2.cmd_off, m2.special_off, m2.index_off, m2.str_off, m2.voice_off}) EXPECT_EQ(off, h2 + 36);
    // Nothing but the four checksum bytes follows the empty head.
    EXPECT_EQ(b.size(), h2 + 36 + 4);
}

// ------------------------------------------------------------ reader rules

TEST(SheetReader, ModelIdFromSheetName) {
    // The first closed pair around digits counts: "<12<34>" passes over the unclosed 12 and gives
    // 34. Names without such a pair give 0, as do 256 and 1234, which are more than a byte can
    // hold.
    const std::pair<const char*, Integer> cases[] = {
        {"客厅<12>", 12}, {"x<256>", 0}, {"<1234>", 0}, {"[12]", 0}, {"a<1>b<2>", 1}, {"<>", 0}, {"<12<34>", 34},
    };
    for (auto [name, id] : cases) EXPECT_EQ(model_id_from_sheet_name(name), id) << name;
}

TEST(SheetReader, IdentifierFromFileName) {
    const Format& v1 = *find_format(1);
    const Format& v2 = *find_format(2);
    auto bytes = [](const Identifier& id) { return hex({id.begin(), id.end()}); };
    auto text = [](std::string s) {
        // An identifier fills 16 bytes in the file, so a shorter text is compared with zeros after
        // it.
        s.resize(16, '\0');
        return hex({s.begin(), s.end()});
    };
    // Version 1 takes up to five characters: six, whether "ABCDEF" or six Chinese ones below, give
    // an identifier of zeros and not a shortened one.
    EXPECT_EQ(bytes(make_identifier("[1]cmd{ABCDEF}.xls", v1)), text(""));
    EXPECT_EQ(bytes(make_identifier("[1]cmd{ABC}.xls", v1)), text("ABC"));
    EXPECT_EQ(bytes(make_identifier("{a}b}.xls", v1)), text("a}b"));  // as long as possible
    EXPECT_EQ(bytes(make_identifier("{x}{y}.xls", v1)), text("x}{y"));
    // Five 4-byte characters are cut to 16 bytes by version 1 only.
    EXPECT_EQ(bytes(make_identifier("{😀😀😀😀😀}", v1)), text("😀😀😀😀"));
    // Six 3-byte characters are 18 bytes, and version 2 keeps the five whole ones that fit, 15
    // bytes. It takes 16 characters; 17 give zeros.
    EXPECT_EQ(bytes(make_identifier("{一二三四五六}.xls", v2)), text("一二三四五"));
    EXPECT_EQ(bytes(make_identifier("{ABCDEFGHIJKLMNOP}.xls", v2)), text("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(bytes(make_identifier("{ABCDEFGHIJKLMNOPQ}.xls", v2)), text(""));
    EXPECT_EQ(bytes(make_identifier("{一二三四五六}.xls", v1)), text(""));
}

TEST(SheetReader, RowConversions) {
    struct Case {
        std::map<std::string, Val> fields;
        // 0 stands for no semantic id, since no case here has 0 as a real one.
        Integer semantic;
        bool flags_set;
    };
    const Case cases[] = {
        {{{"命令词语义ID", "0x1A"}}, 26, false},
        {{{"命令词语义ID", " 0X1a "}}, 0, false},  // second character isn't x: decimal, fails
        {{{"命令词语义ID", "26"}}, 26, false},
        {{{"命令词语义ID", 26.9}}, 26, false},
        {{{"命令词语义ID", "1A"}}, 0, false},
        {{{"唤醒词", "YES"}, {"组合词", "YES"}, {"期望词", "YES"}, {"不期望词", "YES"}}, 16, true},
    };
    for (const Case& c : cases) {
        std::map<std::string, Val> f = c.fields;
        auto r = compile({qz::test::sheet("s", 1, {command(H1, f)})}, 1);
        // The models come from the reader alone, so they can be looked at even where building the
        // tables stops the run.
        ASSERT_FALSE(r.models.empty()) << r.out;
        const Command& cmd = r.models[0].cmd_table.at(0);
        if (c.semantic) {
            EXPECT_EQ(cmd.semantic_id, c.semantic);
        } else {
            EXPECT_FALSE(cmd.semantic_id);
            // The version 1 reader lets the bad text pass without a value; the error comes later,
            // when the tables are built.
            EXPECT_THAT(r.error, testing::HasSubstr("no valid semantic id"));
        }
        // True when all four flags are set at once, so a row with just some of them would count as
        // false.
        EXPECT_EQ(cmd.is_wakeup_word && cmd.is_combo && cmd.is_expected && cmd.is_unexpected, c.flags_set);
    }
    // Flags: only the exact text YES.
    for (Val v : {Val("yes"), Val(" YES"), Val(1), Val()}) {
        // The flags are compared without trimming or folding case, and a number 1 doesn't set one
        // either.
        auto r = compile({qz::test::sheet("s", 1, {command(H1, {{"唤醒词", v}})})}, 1);
        EXPECT_FALSE(r.models.at(0).cmd_table.at(0).is_wakeup_word);
    }
    // Word trimmed; "随机" selects random.
    auto r = compile({qz::test::sheet("s", 1, {command(H1, {{"命令词", " 打开 \t"}, {"播报音类型", "随机"}})})}, 1);
    EXPECT_EQ(r.models.at(0).cmd_table.at(0).string, "打开");
    EXPECT_EQ(r.models.at(0).cmd_table.at(0).select_type, SelectType::Random);
}

TEST(SheetReader, VoiceCellsAlternativesCountAndKey) {
    auto r = compile({qz::test::sheet("s", 1, {command(H1, {{"播报音1ID", 101}, {"+1", "102+103"}, {"+2", Val()},
                                                              {"+3", 104}, {"+4", "105+"}})})},
                     1);
    const Command& c = r.models.at(0).cmd_table.at(0);
    using V = std::vector<std::vector<std::string>>;
    // Each cell is one step with its alternatives, split at "+". The empty cell adds no step, and
    // version 1 drops the empty piece after "105+".
    EXPECT_EQ(c.voice_id, (V{{"101"}, {"102", "103"}, {"104"}, {"105"}}));
    // Counts the alternatives and not the cells: 1 + 2 + 1 + 1.
    EXPECT_EQ(c.voice_id_count, 5u);
    // The key joins the cells as written with "s", so it keeps the closing "+" that the split list
    // has lost.
    EXPECT_EQ(c.voice_group_id, "101s102+103s104s105+");
    // Format version 2 keeps the empty piece, and the run then fails.
    auto r2 = compile({qz::test::sheet("s", 2, {command(H2, {{"播报音0ID", "105+"}})})}, 2);
    EXPECT_EQ(r2.models.at(0).cmd_table.at(0).voice_id, (V{{"105", ""}}));
    EXPECT_FALSE(r2.bytes);
    // The kept empty piece is no voice number, which is what stops the run.
    EXPECT_EQ(r2.status, 1);
}

TEST(SheetReader, RowsEndSkipAndSettings) {
    std::vector<Row> rows = {
        command(H1, {{"命令词ID", 1}}),
        Row{"DNN ID", 3},                  // settings only: skipped
        command(H1, {{"命令词ID", 2}}),
        Row{Val(), 0, Val(), 0.0, ""},     // nothing filled: the sheet ends
        command(H1, {{"命令词ID", 3}}),
        Row{" ASR ID ", 4},                // settings below the end still count
        Row{"VOICE GROUP ID", "5"},
    };
    auto r = compile({qz::test::sheet("s", 1, rows)}, 1);
    ASSERT_TRUE(r.bytes) << r.error;
    // The commands with ID 1 and 2; the one with ID 3 stands below the row that ends the sheet.
    ASSERT_EQ(r.models.at(0).cmd_table.size(), 2u);
    // With a single model the head starts at 24: 19 bytes, then one 5-byte entry.
    auto h = head_v1(*r.bytes, 24);
    EXPECT_EQ(h.commands, 2);
    EXPECT_EQ(h.dnn, 3);
    EXPECT_EQ(h.asr, 4);
    // The setting's value was the text "5"; numbers and numeric texts both count.
    EXPECT_EQ(h.group, 5);
}

TEST(SheetReader, MalformedRowsReportLineAndSheet) {
    struct Case {
        int version;
        std::vector<Row> rows;
        std::string out;  // the whole of standard output
    };
    const Case cases[] = {
        {1, {command(H1, {{"命令词ID", 7}}), command(H1, {{"命令词ID", 8}}), command(H1, {{"命令词ID", 7}})},
         "('duplicated command id!', 7)\nError format in line:4, sheet:S<1>\n"},
        {1, {command(H1, {{"命令词ID", "x"}})}, "invalid value for 命令词ID: 'x'\nError format in line:2, sheet:S<1>\n"},
        {1, {command(H1, {{"命令词语义ID", "5"}})},
         "invalid value for 命令词语义ID: '5'\nError format in line:2, sheet:S<1>\n"},
        {1, {command(H1, {{"命令词语义ID", Val()}})},
         "invalid value for 命令词语义ID: ''\nError format in line:2, sheet:S<1>\n"},
        {1, {command(H1, {{"特殊词计数", Val()}})},
         "invalid value for 特殊词计数: ''\nError format in line:2, sheet:S<1>\n"},
        {1, {command(H1, {{"命令词", 12}})},
         "invalid value for 命令词: 12.0 (not a text)\nError format in line:2, sheet:S<1>\n"},
        {2, {command(H2, {{"置信度", 300}})},
         "--e-- ('score is out of range!', 300.0)\nError format in line:2, sheet:S<1>\n"},
        {2, {command(H2, {{"置信度", "-1"}})},
         "--e-- ('score is out of range!', '-1')\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"功能实现", 65536}})}, "--e-- \"功能实现\"超出有效范围\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"命令词语义ID", "0xZZ"}})},
         "--e-- \"命令词语义ID\"非法值\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"识别发送协议", std::string(26, 'A')}})},
         "--e-- send_data overflow, must less than 13 bytes.\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"接收控制协议", std::string(26, '0')}})},
         "--e-- recieve_data overflow, must less than 13 bytes.\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"识别发送协议", "A5 5A"}})},
         "--e-- invalid value for 识别发送协议: 'A5 5A'\nError format in line:2, sheet:S<1>\n"},
        {3, {command(H3, {{"置信度", "high"}})}, "--e-- \"置信度\"非法值\nError format in line:2, sheet:S<1>\n"},
    };
    for (const Case& c : cases) {
        auto r = compile({qz::test::sheet("S<1>", c.version, c.rows)}, c.version);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.bytes);
        // Compared whole, so the spelling of the messages is part of what is fixed.
        EXPECT_EQ(r.out, c.out);
    }
    // 128 voice cells are too many.
    std::map<std::string, Val> many;
    // These 127 cells and the default one in the voice column make 128.
    for (int k = 1; k < 128; ++k) many["+" + std::to_string(k)] = k;
    auto r = compile({qz::test::sheet("S<1>", 1, {command(H1, many)})}, 1);
    EXPECT_EQ(r.out, "('too march voice!', 128)\nError format in line:2, sheet:S<1>\n");
}

TEST(SheetReader, DuplicateIdsAcrossSheetsAndWithoutTheCheck) {
    auto two = [](int version, const auto& h) {
        return std::vector<SheetSpec>{qz::test::sheet("a", version, {command(h, {{"命令词", "x"}}), command(h)})};
    };
    // IDs have to differ within a sheet; the same ID in two sheets is accepted.
    EXPECT_EQ(compile({qz::test::sheet("a", 1, {command(H1)}), qz::test::sheet("b", 1, {command(H1)})}, 1).status, 0);
    EXPECT_EQ(compile(two(1, H1), 1).status, 1);
    auto off = compile(two(1, H1), 1, "[1]a.xls", true);
    ASSERT_TRUE(off.bytes);
    // With the check off, both commands with ID 1 are written, neither replacing the other.
    EXPECT_EQ(head_v1(*off.bytes, 24).commands, 2);
    // Version 2 accepts the repeated ID even though the option to skip the check isn't given.
    auto v2 = compile(two(2, H2), 2);
    EXPECT_TRUE(v2.bytes) << v2.out;
}

TEST(SheetReader, MissingColumnsInTestOrder) {
    auto without = [](std::vector<std::string> h, std::vector<std::string> drop) {
        // Each dropped header must be in the list, since erase() must not be given end().
        for (const auto& d : drop) h.erase(std::find(h.begin(), h.end(), d));
        return h;
    };
    // The line after the fixed message: which sheet lacks which header.
    auto no_column = [](const std::string& header) {
        return "sheet \"s\" has no column \"" + header + "\" in its first row (the header row)\n";
    };
    struct Case {
        int version;
        std::vector<std::string> drop;
        std::string out, err;
    };
    // Of two missing columns just the first in the order of testing is reported, whatever the
    // order in `drop`. Version 1 reports on standard error and version 2 on standard output. The
    // fixed lines differ in the kind of colon and in spaces, and are compared exactly.
    const Case cases[] = {
        {1, {"播报音1ID"}, "", "error: 缺少列: 播报音1ID\n" + no_column("播报音1ID")},
        {1, {"模型ID", "命令词"}, "", "error: 缺少列：模型ID\n" + no_column("模型ID")},
        {2, {"置信度", "播报音0ID"}, "error: 缺少列:  置信度\n" + no_column("置信度"), ""},
        {2, {"模型名"}, "error: 缺少列： 模型名\n" + no_column("模型名"), ""},
        {3, {"播报音类型", "功能实现"}, "", ""},  // logged as an ERROR record only
    };
    for (const Case& c : cases) {
        auto h = without(headers(c.version), c.drop);
        auto r = compile({qz::test::sheet("s", h, {command(h)})}, c.version);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// ------------------------------------------------------------ tables

TEST(Tables, VoiceListSharingAndSelectionWords) {
    // The first two commands have the same list and share it although their selection types
    // differ, and so do the two without a voice. That leaves 1 + 3 + 1 = 5 entries.
    auto r = compile({qz::test::sheet("s", 1,
                                      {command(H1, {{"命令词ID", 1}, {"播报音1ID", 101}}),
                                       command(H1, {{"命令词ID", 2}, {"播报音1ID", 101}, {"播报音类型", "随机"}}),
                                       command(H1, {{"命令词ID", 3}, {"播报音1ID", 5}, {"+1", "6+7"}, {"播报音类型", "随机"}}),
                                       command(H1, {{"命令词ID", 4}, {"播报音1ID", Val()}}),
                                       command(H1, {{"命令词ID", 5}, {"播报音1ID", Val()}})})},
                     1);
    ASSERT_TRUE(r.bytes) << r.error;
    const auto& b = *r.bytes;
    auto h = head_v1(b, 24);
    ASSERT_EQ(h.voices, 5);
    std::vector<std::string> words;
    // Takes the first 4 of each entry's 16 bytes; the last two of those are the voice ID, low byte
    // first, so 65 00 is 101.
    for (int i = 0; i < 5; ++i) words.push_back(hex({b.begin() + h.voice_off + 16 * i, b.begin() + h.voice_off + 16 * i + 4}));
    // 101 (shared by the second command, which keeps the first one's type), 5, 6, 7, and one empty entry.
    EXPECT_EQ(words, (std::vector<std::string>{"80 80 65 00", "00 c1 05 00", "01 41 06 00", "01 41 07 00", "00 80 00 00"}));
    std::vector<int> starts;
    // Byte 4 of each 10-byte command is the index where its voice list starts: the list 5, 6, 7
    // takes entries 1 to 3, so the empty entry is 4.
    for (int i = 0; i < 5; ++i) starts.push_back(b[h.cmd_off + 10 * i + 4]);
    EXPECT_EQ(starts, (std::vector<int>{0, 0, 1, 4, 4}));
}

TEST(Tables, StringOrderAndVersion2Indexes) {
    // The rows are out of order on purpose: sorted by ID they become 10, 20, 30, which are the
    // indexes 0, 1 and 2.
    auto rows = [](const auto& h) {
        return std::vector<Row>{command(h, {{"命令词", "b"}, {"命令词ID", 30}, {"特殊词计数", 1}}),
                                command(h, {{"命令词", "a"}, {"命令词ID", 10}, {"特殊词计数", 2}}),
                                command(h, {{"命令词", "ab"}, {"命令词ID", 20}})};
    };
    auto r = compile({qz::test::sheet("s", 2, rows(H2))}, 2);
    ASSERT_TRUE(r.bytes) << r.error << r.out;
    const auto& b = *r.bytes;
    const std::size_t h = 25 + 5 + 4;  // one model, one shared voice entry
    // Past the 28-byte head and three commands of 12 bytes.
    const std::size_t special = h + 28 + 12 * 3;
    // Version 2 names a command by its index and not by its ID. Each entry is that index and the
    // count, so 00 00 02 is ID 10 with count 2.
    EXPECT_EQ(hex({b.begin() + special, b.begin() + special + 6}), "00 00 02 02 00 01");  // indexes 0 (ID 10), 2 (ID 30)
    // Offsets and command indexes in string order: "a" at 0, "ab" at 2 and "b" at 5, each string
    // taking its length and a zero byte.
    EXPECT_EQ(hex({b.begin() + special + 6, b.begin() + special + 24}),
              "00 00 00 00 00 00 02 00 00 00 01 00 05 00 00 00 02 00");  // a, ab, b as indexes 0, 1, 2
    EXPECT_EQ(hex({b.begin() + special + 24, b.begin() + special + 31}), "61 00 61 62 00 62 00");
}

TEST(Tables, SharedVoiceListAcrossModelsWithEndIndexes) {
    for (int version : {2, 3}) {
        const auto& h = version == 2 ? H2 : H3;
        auto r = compile({qz::test::sheet("a<1>", version, {command(h, {{"播报音0ID", 5}, {"+1", "6+7"}}), command(h, {{"命令词ID", 2}, {"播报音0ID", Val()}})}),
                          qz::test::sheet("b<2>", version, {command(h, {{"播报音0ID", 5}, {"+1", "6+7"}}), command(h, {{"命令词ID", 2}, {"播报音0ID", Val()}})})},
                         version);
        ASSERT_TRUE(r.bytes) << r.error << r.out;
        const auto& b = *r.bytes;
        // The entries 5, 6, 7 and the empty one serve both models; a list for each would make 8.
        EXPECT_EQ(b[18], 4) << "voice entries held once";
        const std::size_t head_size = version == 2 ? 28 : 38;
        const std::size_t entry = version == 2 ? 12 : 14;
        for (int m = 0; m < 2; ++m) {
            // With two models the entries start at 25, 5 bytes apart, each with the ID first and
            // then the offset of the head.
            std::size_t h0 = b[26 + 5 * m] | b[27 + 5 * m] << 8;
            std::size_t cmd = h0 + head_size;
            // The end is the index of the last entry and not one past it: 5, 6 and 7 are the
            // entries 0 to 2.
            EXPECT_EQ(hex({b.begin() + cmd + 2, b.begin() + cmd + 6}), "00 00 02 00");          // start 0, end 2
            EXPECT_EQ(hex({b.begin() + cmd + entry + 2, b.begin() + cmd + entry + 6}), "03 00 03 00");  // the empty entry
        }
    }
}

TEST(Tables, Version3ProtocolBytesPaddedPerSheet) {
    auto r = compile({qz::test::sheet("a", 3,
                                      {command(H3, {{"识别发送协议", "A55a01"}}),
                                       command(H3, {{"命令词ID", 2}, {"接收控制协议", std::string(24, 'f')}}),
                                       command(H3, {{"命令词ID", 3}})})},
                     3);
    ASSERT_TRUE(r.bytes) << r.error << r.out;
    const auto& b = *r.bytes;
    const std::size_t h = 25 + 5 + 4;
    // The widths are one length byte plus the longest data in the sheet: 3 bytes sent make 4, and
    // 12 received make 13.
    EXPECT_EQ(b[h + 28], 4);
    EXPECT_EQ(b[h + 29], 13);
    std::size_t send = b[h + 30] | b[h + 31] << 8;
    // Three entries of 4 bytes. The commands without data have a length of 0 and zeros up to the
    // same width.
    EXPECT_EQ(hex({b.begin() + send, b.begin() + send + 12}), "03 a5 5a 01 00 00 00 00 00 00 00 00");
    std::size_t recv = b[h + 34] | b[h + 35] << 8;
    // The received entries start right after the sent ones, 3 times 4 bytes later.
    EXPECT_EQ(recv, send + 12);
    // The second entry, 13 bytes in: length 0c = 12, then the bytes from 24 digits. 12 is the most
    // an entry may hold.
    EXPECT_EQ(hex({b.begin() + recv + 13, b.begin() + recv + 26}), "0c ff ff ff ff ff ff ff ff ff ff ff ff");
}

// Each value at either end of its field's range is written; one past the end
// stops the run before any byte (`message` empty: the value fits).
TEST(Tables, ValuesThatDoNotFitStopBeforeAnyByte) {
    struct Case {
        int version;
        std::map<std::string, Val> fields;
        std::string message;
    };
    // The limits are those of the stored fields: 255 for one byte, 65535 for two, 4294967295 for
    // four and -128..127 for the signed count. So 0x100000000 = 4294967296 is the first semantic
    // id refused.
    const Case cases[] = {
        {1, {{"置信度", 255}}, ""},
        {1, {{"命令词ID", 65535}}, ""},
        {1, {{"命令词语义ID", "0xFFFFFFFF"}}, ""},
        {1, {{"特殊词计数", 127}}, ""},
        {1, {{"特殊词计数", -128}}, ""},
        {1, {{"特殊词计数", -129}}, "special word count -129 is out of range -128..127"},
        {1, {{"播报音1ID", 65535}}, ""},
        {3, {{"功能实现", 65535}}, ""},
        {1, {{"置信度", 256}}, "score 256 is out of range 0..255"},
        {1, {{"置信度", "4x"}}, "score '4x' is not an integer"},
        {1, {{"命令词ID", 65536}}, "command ID 65536 is out of range"},
        {1, {{"命令词语义ID", "0x100000000"}}, "semantic id 4294967296 is out of range"},
        {1, {{"命令词语义ID", "0xZZ"}}, "no valid semantic id"},
        {1, {{"特殊词计数", 128}}, "special word count 128 is out of range -128..127"},
        {1, {{"播报音1ID", "A1"}}, "voice id 'A1' is not a decimal integer"},
        {1, {{"播报音1ID", 65536}}, "voice id 65536 is out of range"},
        {2, {{"命令词ID", "x"}}, "the command has no ID"},
        {3, {{"置信度", 256}}, "score 256 is out of range"},
        {3, {{"功能实现", -1}}, "function id -1 is out of range"},
    };
    for (const Case& c : cases) {
        // The fields replace the defaults of a plain command, so nothing else in the row can be
        // the cause of an error.
        auto r = compile({qz::test::sheet("s", c.version, {command(headers(c.version), c.fields)})}, c.version);
        // The changed field serves as the label of a failure, so each case must have one.
        const std::string row = c.fields.begin()->first;
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << row << ": " << r.error << r.out;
            EXPECT_TRUE(r.bytes) << row;
            continue;
        }
        EXPECT_EQ(r.status, 1) << row;
        EXPECT_FALSE(r.bytes) << row;
        // In version 2 the ID "x" passes the reader and fails here, while version 1 stops at the
        // row itself.
        EXPECT_THAT(r.error, testing::HasSubstr(c.message));
    }
    // A settings row that has its name but no value stops the run too, and the message names the
    // setting.
    auto r = compile({qz::test::sheet("s", 1, {command(H1), Row{"DNN ID", Val()}})}, 1);
    EXPECT_THAT(r.error, testing::HasSubstr("DNN ID"));
}

// Tables are built sheet by sheet, but a table error waits for the reading:
// a later sheet's malformed row is what the run reports, and of two table
// errors the first sheet's.
TEST(Tables, TableErrorsComeAfterEverySheetIsRead) {
    const auto bad_table = qz::test::sheet("a", 1, {command(H1, {{"置信度", 256}})});
    auto read_fails = compile({bad_table, qz::test::sheet("b", 1, {command(H1, {{"命令词ID", "x"}})})}, 1);
    EXPECT_EQ(read_fails.status, 1);
    // The score error of the first sheet is dropped without a trace, since the malformed row ends
    // the run by an ExitRequest.
    EXPECT_EQ(read_fails.error, "");
    EXPECT_EQ(read_fails.out, "invalid value for 命令词ID: 'x'\nError format in line:2, sheet:b\n");
    auto both = compile({bad_table, qz::test::sheet("b", 1, {command(H1, {{"命令词ID", 65536}})})}, 1);
    EXPECT_EQ(both.status, 1);
    EXPECT_THAT(both.error, testing::HasSubstr("score 256 is out of range"));
    // The second sheet's table error isn't added to the first one's.
    EXPECT_THAT(both.error, testing::Not(testing::HasSubstr("command ID")));
}

// The model count is one byte: 256 sheets are refused once all are read, and
// a table error still comes first. (The helper also checks that writing each
// model as its sheet is read gives the same as writing all at the end.)
TEST(Tables, MoreSheetsThanTheFileCanCount) {
    std::vector<SheetSpec> sheets;
    // 255 sheets are the most that fit, and each has its own ID, from 0 to 254.
    for (int i = 0; i < 255; ++i) sheets.push_back(qz::test::sheet("<" + std::to_string(i) + ">", 1, {command(H1)}));
    auto most = compile(sheets, 1);
    ASSERT_TRUE(most.bytes) << most.error;
    // In version 1 the count is the byte after the 2 leading bytes and the 16 of the identifier.
    EXPECT_EQ((*most.bytes)[18], 255);

    sheets.push_back(qz::test::sheet("<255>", 1, {command(H1)}));
    auto too_many = compile(sheets, 1);
    EXPECT_EQ(too_many.status, 1);
    // The refused run gives no bytes, even where models could be written as they were read.
    EXPECT_FALSE(too_many.bytes);
    EXPECT_THAT(too_many.error, testing::HasSubstr("can't hold models: 256 (at most 255)"));

    // One early sheet gets a score that doesn't fit while there are still 256, so two errors
    // compete and the table's is reported.
    sheets[3] = qz::test::sheet("<3>", 1, {command(H1, {{"置信度", 256}})});
    auto table_first = compile(sheets, 1);
    EXPECT_THAT(table_first.error, testing::HasSubstr("score 256 is out of range"));
}

TEST(Tables, EmptyIdentifiersReadZeroInVersion3Only) {
    auto r3 = compile({qz::test::sheet("s", 3, {command(H3, {{"命令词语义ID", Val()}, {"功能实现", Val()}})})}, 3);
    ASSERT_TRUE(r3.bytes) << r3.out;
    // Compares equal when the value is there and 0; a missing value would not.
    EXPECT_EQ(r3.models[0].cmd_table[0].semantic_id, 0);
    auto r2 = compile({qz::test::sheet("s", 2, {command(H2, {{"命令词语义ID", Val()}})})}, 2);
    EXPECT_EQ(r2.status, 1);
    // The same empty cell is a malformed row in version 2, reported with its line and sheet.
    EXPECT_EQ(r2.out, "--e-- invalid value for 命令词语义ID: ''\nError format in line:2, sheet:s\n");
}

TEST(SheetReader, EmptyCellsOfXlsxWorkbooksHaveNoValue) {
    // An .xls blank is an empty text: an empty command word is accepted.
    auto xls = compile({qz::test::sheet("s", 2, {command(H2, {{"命令词", Val()}})})}, 2);
    EXPECT_TRUE(xls.bytes) << xls.out;
    // An .xlsx empty cell has no value: it is no text.
    auto xlsx = compile({qz::test::sheet("s", 2, {command(H2, {{"命令词", Val()}})})}, 2, "[1]a.xlsx", false, true);
    EXPECT_EQ(xlsx.out, "--e-- invalid value for 命令词: empty cell (not a text)\nError format in line:2, sheet:s\n");
    // Empty protocol cells hold no bytes either way.
    auto v3 = compile({qz::test::sheet("s", 3, {command(H3, {{"功能实现", 65535}})})}, 3, "[1]a.xlsx", false, true);
    ASSERT_TRUE(v3.bytes) << v3.out;
    // The data keeps its length byte even when there are no bytes to send, so an empty cell gives
    // a single 0 and not an empty list.
    EXPECT_EQ(v3.models[0].cmd_table[0].send_data, std::vector<std::uint8_t>{0});
    EXPECT_EQ(v3.models[0].cmd_table[0].function_id, 65535);
}

}  // namespace
}  // namespace qz::cmd_info
