/*
 * Checks that command workbooks take their semantic identifiers from a label workbook, at three
 * levels: workbooks built in memory, files on disk, and runs of qzkit. In memory, make_label_map
 * turns the fourth sheet of the label workbook into a map, apply_label_map edits the command
 * workbook in place, and a text dump of its cells is compared with the expected one. On disk,
 * correct_semantic_id does the same by path and must leave the input untouched when nothing
 * changes or anything fails. The qzkit runs check that the correction comes before the compile.
 */
#include "toolkit/cmd_info/semantic_id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "workbook/xlsx_reader.h"
#include "common/error.h"

namespace {

using namespace qz::test;
using qz::cmd_info::apply_label_map;
using qz::workbook::Cell;
using qz::cmd_info::correct_semantic_id;
using qz::cmd_info::make_label_map;
using qz::workbook::Workbook;
using testing::HasSubstr;

using Rows = std::vector<std::vector<Cell>>;

// A label workbook view: three sheets of prose, then the labels.
Workbook label_book(const Rows& label_rows) {
    Workbook book;
    // Fillers that put the labels at the fourth place. The labels are found by position, not by
    // sheet name: this sheet and the one in kLabels are named differently and both work.
    for (const char* name : {"说明", "类别", "动作"}) book.sheets.push_back(make_sheet(name, {{T("x")}}));
    Rows rows{{T("序号"), T("命令词"), T("语义ID")}};
    for (const auto& r : label_rows) rows.push_back(r);
    book.sheets.push_back(make_sheet("标签", rows));
    return book;
}

// A command sheet with the word in column B and the identifier in column C.
Workbook command_book(const Rows& command_rows) {
    // The header is sheet row 1, so the first command row lands on row 2.
    Rows rows{{T("命令词ID"), T("命令词"), T("命令词语义ID")}};
    for (const auto& r : command_rows) rows.push_back(r);
    Workbook book;
    book.sheets.push_back(make_sheet("客厅<1>", rows));
    return book;
}

// Each case builds its own pair of workbooks, so no correction carries over from one rule to the
// next.
TEST(SemanticId, ComparisonRules) {
    struct Case {
        const char* what;
        Rows labels;    // {unused, word, identifier}
        Rows commands;  // {id, word, identifier}
        // What apply_label_map returns: true if at least one identifier was written.
        bool changed;
        Rows expected;
    };
    // In the case of two label rows the command already holds 0x0101, the earlier identifier, so
    // it turns into 0x0A01 only if the later row has replaced the earlier one in the map. In the
    // case with an empty row, 关闭空调 stands on sheet row 4 below the blank row 3, so a loop that
    // ended at the first gap would miss it.
    const Case cases[] = {
        {"a differing text is replaced",
         {{E(), T("打开空调"), T("0x0101")}},
         {{N(1), T("打开空调"), T("0x0102")}},
         true,
         {{N(1), T("打开空调"), T("0x0101")}}},
        {"a text never equals a number: the number is written",
         {{E(), T("打开空调"), I(16)}},
         {{N(1), T("打开空调"), T("16")}},
         true,
         {{N(1), T("打开空调"), I(16)}}},
        {"equal numbers are equal whatever their form",
         {{E(), T("打开空调"), I(16)}},
         {{N(1), T("打开空调"), N(16)}},
         false,
         {{N(1), T("打开空调"), N(16)}}},
        {"the word is not trimmed",
         {{E(), T("打开空调"), T("0x0101")}},
         {{N(1), T("打开空调 "), T("0x0102")}},
         false,
         {{N(1), T("打开空调 "), T("0x0102")}}},
        {"the later of two label rows wins",
         {{E(), T("打开空调"), T("0x0101")}, {E(), T("打开空调"), T("0x0A01")}},
         {{N(1), T("打开空调"), T("0x0101")}},
         true,
         {{N(1), T("打开空调"), T("0x0A01")}}},
        {"rows below an empty row are corrected too",
         {{E(), T("关闭空调"), T("0x0102")}},
         {{N(1), T("x"), T("0x1")}, {}, {N(2), T("关闭空调"), E()}},
         true,
         {{N(1), T("x"), T("0x1")}, {}, {N(2), T("关闭空调"), T("0x0102")}}},
        {"a number word matches a number, not a text",
         {{E(), I(123), T("0x0123")}},
         {{N(1), N(123), T("0")}, {N(2), T("123"), T("0")}},
         true,
         {{N(1), N(123), T("0x0123")}, {N(2), T("123"), T("0")}}},
        {"a label row without an identifier leaves the command's own",
         {{E(), T("打开空调"), E()}},
         {{N(1), T("打开空调"), T("0x0102")}},
         false,
         {{N(1), T("打开空调"), T("0x0102")}}},
        {"everything already matches",
         {{E(), T("打开空调"), T("0x0101")}, {E(), T("关闭空调"), T("0x0102")}},
         {{N(1), T("关闭空调"), T("0x0102")}, {N(2), T("打开空调"), T("0x0101")}, {N(3), T("别的"), T("0x9")}},
         false,
         {{N(1), T("关闭空调"), T("0x0102")}, {N(2), T("打开空调"), T("0x0101")}, {N(3), T("别的"), T("0x9")}}},
    };
    for (const auto& c : cases) {
        auto labels = make_label_map(label_book(c.labels), "labels.xlsx");
        auto book = command_book(c.commands);
        EXPECT_EQ(apply_label_map(book, labels, "cmd.xls"), c.changed) << c.what;
        // The expected rows pass through command_book too, so the dumps also cover the header and
        // the sheet name, and a stray write to another column shows up.
        EXPECT_EQ(dump(book), dump(command_book(c.expected))) << c.what;
    }
}

// The columns are looked up by header text in each sheet separately: the identifier is in column A
// of the first sheet and in column B of the second.
TEST(SemanticId, EverySheetIsCorrectedUsingTheFirstHeaderOfEachName) {
    auto labels = make_label_map(label_book({{E(), T("打开空调"), T("0x0101")}}), "labels.xlsx");
    Workbook book;
    // Columns in another order, and a second "命令词" column that is ignored.
    book.sheets.push_back(make_sheet("一", {{T("命令词语义ID"), T("命令词"), T("命令词")},
                                           {T("0x0"), T("打开空调"), T("别的")},
                                           {T("0x0"), T("别的"), T("打开空调")}}));
    // The number 5 never equals the label's text, so it gives way to the text 0x0101.
    book.sheets.push_back(make_sheet("二", {{T("命令词"), T("命令词语义ID")}, {T("打开空调"), N(5)}}));
    EXPECT_TRUE(apply_label_map(book, labels, "cmd.xls"));
    // Row 2 is corrected because column B, the first 命令词 column, holds the word. Row 3 has the
    // word only in column C, so its 0x0 stays.
    EXPECT_EQ(dump(book),
              "sheet 一 3x3\nA1 text 命令词语义ID\nB1 text 命令词\nC1 text 命令词\n"
              "A2 text 0x0101\nB2 text 打开空调\nC2 text 别的\n"
              "A3 text 0x0\nB3 text 别的\nC3 text 打开空调\n"
              "sheet 二 2x2\nA1 text 命令词\nB1 text 命令词语义ID\nA2 text 打开空调\nB2 text 0x0101\n");
}

// A label workbook that is too short fails in make_label_map, a command sheet without a needed
// header in apply_label_map. The messages must let a user find the workbook, and for a missing
// column the sheet and the header as well.
TEST(SemanticId, MissingSheetOrColumnIsAnError) {
    Workbook three = label_book({});
    // Takes away the label sheet itself and leaves the three fillers.
    three.sheets.pop_back();
    EXPECT_THAT([&] { make_label_map(three, "labels.xlsx"); },
                testing::ThrowsMessage<qz::Error>(HasSubstr("label workbook labels.xlsx has 3 sheet(s)")));

    // A label sheet with nothing but its header is accepted, and the command columns are still
    // required although there is no label to apply.
    auto labels = make_label_map(label_book({}), "labels.xlsx");
    struct Case {
        Workbook book;
        const char* message;
    };
    Workbook no_id, no_word, empty_second;
    no_id.sheets.push_back(make_sheet("甲", {{T("命令词"), T("命令词ID")}}));
    // The trailing space makes this another header: header names are compared exactly, like the
    // words.
    no_word.sheets.push_back(make_sheet("乙", {{T("命令词 "), T("命令词语义ID")}}));
    // The first sheet is valid, so the error has to come from the second one: a sheet without
    // cells is not passed over.
    empty_second = command_book({});
    empty_second.sheets.push_back(make_sheet("Sheet2", {}));
    // The empty sheet lacks both columns and is reported for 命令词, so the word column is looked for
    // first.
    const Case cases[] = {
        {no_id, "cmd.xls: sheet \"甲\" has no \"命令词语义ID\" column"},
        {no_word, "cmd.xls: sheet \"乙\" has no \"命令词\" column"},
        {empty_second, "cmd.xls: sheet \"Sheet2\" has no \"命令词\" column"},
    };
    // Taken by value because apply_label_map needs a workbook it can modify, and the cases are
    // const.
    for (auto c : cases)
        EXPECT_THAT([&] { apply_label_map(c.book, labels, "cmd.xls"); },
                    testing::ThrowsMessage<qz::Error>(HasSubstr(c.message)));
}

// ---- on files -----------------------------------------------------------------

const char* const kLabels = R"py(
for name in ["说明", "类别", "动作"]:
    wb.create_sheet(name)
wb.remove(wb.active)
ws = wb.create_sheet("命令词语义")
ws.append(["序号", "命令词", "语义ID"])
ws.append([1, "打开空调", "0x0101"])
ws.append([2, "关闭空调", 258])
)py";

// Rows and columns count from 0 here, so ws.write(3, 0, 2) lands on A4 and sheet row 3 stays
// blank. 关闭空调 has the text 0x0102 while its label is the number 258: the same value, but a text
// and a number differ, so it is replaced. The second sheet already agrees with its label.
const char* const kCommands = R"py(
ws = wb.add_sheet("客厅<1>")
for c, h in enumerate(["命令词ID", "命令词", "命令词语义ID", "置信度"]):
    ws.write(0, c, h)
ws.write(1, 0, 1); ws.write(1, 1, "打开空调"); ws.write(1, 2, "0x0102"); ws.write(1, 3, 40)
ws.write(3, 0, 2); ws.write(3, 1, "关闭空调"); ws.write(3, 2, "0x0102"); ws.write(3, 3, 40.5)
ws2 = wb.add_sheet("卧室<2>")
ws2.write(0, 0, "命令词"); ws2.write(0, 1, "命令词语义ID")
ws2.write(1, 0, "打开空调"); ws2.write(1, 1, "0x0101")
)py";

// Shows whether a file was replaced: a new file renamed over the old one has another inode even if
// its bytes are the same.
ino_t inode(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

TEST(SemanticIdFile, RewritesTheInputOnlyWhenSomethingChanged) {
    TempDir dir;
    make_xlsx(dir / "labels.xlsx", kLabels);
    make_xls(dir / "cmd.xls", kCommands);
    correct_semantic_id((dir / "cmd.xls").string(), dir / "labels.xlsx");
    // Two cells differ from kCommands, C2 and C4. The blank row 3, the fraction in D4 and the
    // second sheet must survive the rewrite.
    EXPECT_EQ(xlrd_dump(dir / "cmd.xls"),
              "sheet 客厅<1> 4x4\n"
              "A1 text 命令词ID\nB1 text 命令词\nC1 text 命令词语义ID\nD1 text 置信度\n"
              "A2 number 1\nB2 text 打开空调\nC2 text 0x0101\nD2 number 40\n"
              "A4 number 2\nB4 text 关闭空调\nC4 number 258\nD4 number 40.5\n"
              "sheet 卧室<2> 2x2\n"
              "A1 text 命令词\nB1 text 命令词语义ID\nA2 text 打开空调\nB2 text 0x0101\n");
    // The label workbook and the input, with no temporary file beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);

    // Second run: nothing to change, the file is left as it is.
    auto before = read_bytes(dir / "cmd.xls");
    // Equal bytes alone would not rule out a rewrite with the same content, so the inode is
    // compared as well.
    auto node = inode(dir / "cmd.xls");
    correct_semantic_id((dir / "cmd.xls").string(), dir / "labels.xlsx");
    EXPECT_EQ(inode(dir / "cmd.xls"), node);
    EXPECT_EQ(read_bytes(dir / "cmd.xls"), before);
}

TEST(SemanticIdFile, FailuresLeaveTheInputAsItWas) {
    TempDir dir;
    make_xlsx(dir / "labels.xlsx", kLabels);
    // A new workbook starts with one sheet, so two more make three, one short of the place of the
    // labels.
    make_xlsx(dir / "three.xlsx", "wb.create_sheet('b'); wb.create_sheet('c')");
    make_xls(dir / "cmd.xls", kCommands);
    // An xlsx where an xls is expected. Its case below asks only that the error name the file.
    make_xlsx(dir / "cmd.xlsx", "wb.active['A1'] = '命令词'");
    // The first sheet has an identifier to correct and only the last one lacks the column, so this
    // run fails with a change pending. None of it may reach the file.
    make_xls(dir / "nocol.xls", std::string(kCommands) + "wb.add_sheet('其它').write(0, 0, '命令词')\n");
    struct Case {
        const char* input;
        const char* labels;
        const char* message;
    };
    const Case cases[] = {
        {"cmd.xls", "none.xlsx", "can't read the label workbook: cannot open"},
        {"cmd.xls", "three.xlsx", "has 3 sheet(s); the labels are on the fourth"},
        {"cmd.xlsx", "labels.xlsx", "cmd.xlsx"},
        {"missing.xls", "labels.xlsx", "missing.xls"},
        {"nocol.xls", "labels.xlsx", "sheet \"其它\" has no \"命令词语义ID\" column"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> before;
        // missing.xls has no bytes to keep: before stays empty and the comparison below is left
        // out.
        if (std::filesystem::exists(dir / c.input)) before = read_bytes(dir / c.input);
        EXPECT_THAT([&] { correct_semantic_id((dir / c.input).string(), dir / c.labels); },
                    testing::ThrowsMessage<qz::Error>(HasSubstr(c.message)))
            << c.input << " " << c.labels;
        if (!before.empty()) {
            EXPECT_EQ(read_bytes(dir / c.input), before) << c.input;
        }
    }
    // The five are the files made above, so no failed run has created missing.xls or none.xlsx
    // either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);  // no temporaries left
}

// Guards the data rather than the code: the qzkit test below relies on this workbook mapping 打开空调
// to 0x0101.
TEST(SemanticIdFile, ShippedLabelWorkbookHasSampleWordsOnItsFourthSheet) {
    const std::filesystem::path shipped = std::filesystem::path(QZ_SOURCE_DIR) / "resources/binary" /
                                          qz::cmd_info::LABEL_WORKBOOK_NAME;
    auto labels = make_label_map(qz::workbook::read_xlsx(shipped.string()), shipped.string());
    // A lower bound, so that words can be added to the workbook without a change here.
    EXPECT_GE(labels.size(), 20u);
    const Cell* id = labels.find(T("打开空调"));
    // Has to be an ASSERT: it ends the test on a null pointer before the next line dereferences
    // it.
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(*id, T("0x0101"));
}

// ---- through qzkit ----------------------------------------------------------------

// A format-version-1 command workbook with one command, 打开空调, whose
// semantic identifier is the text `semantic_id`.
std::string v1_workbook(const std::string& semantic_id) {
    // The identifier is pasted between the quotes of a Python string, so it must not contain a
    // quote or a backslash. It is the fifth value of the row, which makes it cell E2. Values of ""
    // are not written, so those cells stay blank, while the 0 is written.
    return R"py(
ws = wb.add_sheet("客厅<1>")
headers = ["模型名", "模型ID", "命令词", "命令词ID", "命令词语义ID", "置信度", "唤醒词", "组合词",
           "期望词", "不期望词", "特殊词计数", "播报音类型", "播报音1ID"]
for c, h in enumerate(headers):
    ws.write(0, c, h)
row = ["", "", "打开空调", 1, ")py" + semantic_id + R"py(", 40, "", "", "", "", 0, "", 101]
for c, v in enumerate(row):
    if v != "":
        ws.write(1, c, v)
)py";
}

// The shipped label workbook maps 打开空调 to 0x0101: a workbook saying
// 0x0102 is corrected and compiles to the same file as one saying 0x0101.
TEST(SemanticIdQzkit, CorrectedWorkbookCompilesWithTheLabelIdentifier) {
    TempDir dir;
    make_xls(dir / "[1]wrong.xls", v1_workbook("0x0102"));
    make_xls(dir / "[1]right.xls", v1_workbook("0x0101"));
    // With -c the workbook is corrected first and then compiled in the same run.
    auto corrected = run_qzkit({"cmd-info", "-V", "1", "-c", "[1]wrong.xls"}, dir.path());
    ASSERT_EQ(corrected.status, 0) << corrected.err;
    EXPECT_THAT(corrected.err, HasSubstr("correct semantic id\n"));
    // Compiled without -c, so the reference file owes nothing to the correction.
    auto plain = run_qzkit({"cmd-info", "[1]right.xls", "-V", "1"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The correction is written back to the workbook itself, not just to the compiled file.
    EXPECT_THAT(xlrd_dump(dir / "[1]wrong.xls"), HasSubstr("E2 text 0x0101\n"));
    EXPECT_EQ(read_bytes(dir / "[1]wrong.xls.bin"), read_bytes(dir / "[1]right.xls.bin"));
}

TEST(SemanticIdQzkit, UnreadableInputStopsBeforeTheCompile) {
    TempDir dir;
    make_xlsx(dir / "[1]cmd.xlsx", "wb.active['A1'] = '命令词'");
    auto before = read_bytes(dir / "[1]cmd.xlsx");
    auto result = run_qzkit({"cmd-info", "-V", "1", "-c", "[1]cmd.xlsx"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("[1]cmd.xlsx"));
    EXPECT_EQ(read_bytes(dir / "[1]cmd.xlsx"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "[1]cmd.xlsx.bin"));
}

}  // namespace
