#include "workbook/xls_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "biff_builder.h"
#include "fixtures.h"
#include "support/temp_dir.h"

namespace qz::workbook {
namespace {

namespace biff = qz::test::biff;
using biff::Bytes;

Cell T(const char* t) { return Cell::make_text(t); }
Cell N(double v) { return Cell::make_number(v); }

std::string show(const Cell& c) {
    if (c.kind == Cell::Kind::Text) return "T:" + c.text;
    if (c.kind == Cell::Kind::Number) return "N:" + std::to_string(c.number);
    return "empty";
}

std::vector<std::string> row_of(const Sheet& s, std::size_t r) {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < s.cols; ++c) out.push_back(show(s.cell(r, c)));
    return out;
}

TEST(XlsReader, ReadsWhatXlwtWrites) {
    qz::test::TempDir tmp;
    auto path = tmp / "book.xls";
    qz::test::write_xls(path, {{"客厅<12>", {{"命令词", 1, -2.5, nullptr, "打开😀"}, {nullptr, 123456789, 0.1}}},
                               {"second", {}},
                               {"third", {{nullptr, nullptr, "x"}}}});
    Workbook book = read_xls(path.string());
    ASSERT_EQ(book.sheets.size(), 3u);
    const Sheet& s = book.sheets[0];
    EXPECT_EQ(s.name, "客厅<12>");
    EXPECT_EQ(s.rows, 2u);
    EXPECT_EQ(s.cols, 5u);
    EXPECT_THAT(row_of(s, 0), testing::ElementsAre("T:命令词", show(N(1)), show(N(-2.5)), "empty", "T:打开😀"));
    EXPECT_EQ(s.cell(1, 1), N(123456789));
    EXPECT_EQ(s.cell(1, 2), N(0.1));
    EXPECT_EQ(book.sheets[1].name, "second");
    EXPECT_EQ(book.sheets[1].rows, 0u);
    EXPECT_EQ(book.sheets[2].cell(0, 2), T("x"));
}

TEST(XlsReader, SecondWriterContinuedStringsAndFormulaResults) {
    Workbook book = read_xls(std::string(QZ_SOURCE_DIR) + "/resources/workbooks/second_writer.xls");
    ASSERT_EQ(book.sheets.size(), 2u);
    const Sheet& strings = book.sheets[0];
    EXPECT_EQ(strings.name, "长字符串<3>");
    ASSERT_EQ(strings.rows, 400u);
    for (int i : {0, 1, 77, 200, 398, 399}) {
        std::string word = fmt::format("命令词{:03d}", i);
        std::string expected;
        for (int k = 0; k < 6; ++k) expected += word;
        expected += "-" + std::string(i % 37, 'x');
        EXPECT_EQ(strings.cell(i, 0), Cell::make_text(expected)) << i;
        EXPECT_EQ(strings.cell(i, 1), N(i));
        EXPECT_EQ(strings.cell(i, 2), N(i + 0.25));
    }
    const Sheet& f = book.sheets[1];
    EXPECT_EQ(f.cell(0, 0), N(3));            // =1+2
    EXPECT_EQ(f.cell(1, 0), T("打开空调"));    // text result in a STRING record
    EXPECT_EQ(f.cell(2, 0), N(1));            // boolean TRUE
    EXPECT_EQ(f.cell(3, 0), N(7));            // #DIV/0! error code
    EXPECT_EQ(f.cell(4, 0), N(1.5));
    EXPECT_EQ(f.cell(5, 0), T("打开客厅 light"));
    EXPECT_EQ(f.cell(5, 1), T("plain"));
}

// Strings whose rich-text runs, phonetic data and characters are cut by
// CONTINUE records; every cell record kind; a chart substream inside a sheet.
Bytes crafted_stream() {
    Bytes sst;
    biff::put32(sst, 4);
    biff::put32(sst, 4);
    // "ab", rich text with one run whose 4 bytes straddle the CONTINUE.
    Bytes s1 = {2, 0, 0x08, 1, 0, 'a', 'b', 0x00, 0x00};
    biff::append(sst, s1);
    Bytes c1 = {0x01, 0x00};  // rest of the run: no flags byte
    // "日本" wide with 6 bytes of phonetic data.
    biff::append(c1, {2, 0, 0x05, 6, 0, 0, 0, 0xE5, 0x65, 0x2C, 0x67, 1, 2, 3, 4, 5, 6});
    // "abcdef": "abc" 8-bit here, "def" wide in the next CONTINUE.
    biff::append(c1, {6, 0, 0x00, 'a', 'b', 'c'});
    Bytes c2 = {0x01, 'd', 0, 'e', 0, 'f', 0};
    // U+1F600 as a surrogate pair cut between the two halves.
    biff::append(c2, {2, 0, 0x01, 0x3D, 0xD8});
    Bytes c3 = {0x01, 0x00, 0xDE};
    Bytes globals = biff::record(0x00FC, sst);
    biff::append(globals, biff::record(0x003C, c1));
    biff::append(globals, biff::record(0x003C, c2));
    biff::append(globals, biff::record(0x003C, c3));

    Bytes cells;
    auto cell_head = [](unsigned row, unsigned col) {
        Bytes d;
        biff::put16(d, row);
        biff::put16(d, col);
        biff::put16(d, 15);
        return d;
    };
    for (unsigned i = 0; i < 4; ++i) {
        Bytes d = cell_head(0, i);
        biff::put32(d, i);
        biff::append(cells, biff::record(0x00FD, d));
    }
    Bytes rk_int = cell_head(1, 0);
    biff::put32(rk_int, (static_cast<std::uint32_t>(-7) << 2) | 2);  // integer -7
    biff::append(cells, biff::record(0x027E, rk_int));
    Bytes rk_cent = cell_head(1, 1);
    biff::put32(rk_cent, (1234u << 2) | 3);  // 12.34
    biff::append(cells, biff::record(0x027E, rk_cent));
    Bytes mulrk;
    biff::put16(mulrk, 2);
    biff::put16(mulrk, 0);
    for (std::uint32_t v : {5u, 6u}) {
        biff::put16(mulrk, 15);
        biff::put32(mulrk, (v << 2) | 2);
    }
    biff::put16(mulrk, 1);
    biff::append(cells, biff::record(0x00BD, mulrk));
    Bytes boolerr = cell_head(2, 2);
    biff::append(boolerr, {1, 0});
    biff::append(cells, biff::record(0x0205, boolerr));
    // A chart embedded in the sheet: its records are not cells of the sheet.
    biff::append(cells, biff::bof(0x20));
    Bytes hidden = cell_head(9, 9);
    biff::append(hidden, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
    biff::append(cells, biff::record(0x0203, hidden));
    biff::append(cells, biff::eof());
    // LABEL (wide), FORMULA with a text result and its STRING record, BLANK.
    Bytes label = cell_head(3, 0);
    biff::append(label, {1, 0, 1, 0x53, 0x62});  // "打" U+6253
    biff::append(cells, biff::record(0x0204, label));
    Bytes formula = cell_head(3, 1);
    biff::append(formula, {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
    biff::append(cells, biff::record(0x0006, formula));
    biff::append(cells, biff::record(0x0207, {2, 0, 0, 'o', 'k'}));
    biff::append(cells, biff::record(0x0201, cell_head(4, 4)));
    return biff::workbook_stream(globals, {{"crafted", cells}, {"chart", {}, 2}, {"next", {}}});
}

TEST(XlsReader, CraftedRecordsInMiniAndRegularStreams) {
    for (bool pad : {false, true}) {
        Workbook book = read_xls_bytes(biff::compound_file(crafted_stream(), pad), "crafted.xls");
        ASSERT_EQ(book.sheets.size(), 2u);  // the chart sheet is not a worksheet
        EXPECT_EQ(book.sheets[1].name, "next");
        const Sheet& s = book.sheets[0];
        EXPECT_EQ(s.rows, 4u);  // the BLANK cell doesn't count
        EXPECT_EQ(s.cols, 4u);
        EXPECT_THAT(row_of(s, 0), testing::ElementsAre("T:ab", "T:日本", "T:abcdef", "T:😀"));
        EXPECT_THAT(row_of(s, 1), testing::ElementsAre(show(N(-7)), show(N(12.34)), "empty", "empty"));
        EXPECT_THAT(row_of(s, 2), testing::ElementsAre(show(N(5)), show(N(6)), show(N(1)), "empty"));
        EXPECT_THAT(row_of(s, 3), testing::ElementsAre("T:打", "T:ok", "empty", "empty"));
    }
}

TEST(XlsReader, BrokenFilesGiveCleanErrorsNamingTheFile) {
    qz::test::TempDir tmp;
    auto xlwt = tmp / "book.xls";
    qz::test::write_xls(xlwt, {{"s", {{"a", 1}, {"b", 2}}}});
    const Bytes good = qz::test::read_bytes(xlwt);
    const Bytes crafted = biff::compound_file(crafted_stream());

    // Named failures
    EXPECT_THROW(read_xls((tmp / "missing.xls").string()), WorkbookError);
    try {
        read_xls_bytes(Bytes(600, 'x'), "notes.xls");
        FAIL();
    } catch (const WorkbookError& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("notes.xls: "));
    }

    // Every truncation and many random corruptions: an error or a workbook, never a crash.
    std::mt19937 rng(7);
    for (const Bytes* base : {&good, &crafted}) {
        for (std::size_t len = 0; len < base->size(); len += (len < 1024 ? 7 : 331)) {
            Bytes cut(base->begin(), base->begin() + static_cast<std::ptrdiff_t>(len));
            if (len < 1024) EXPECT_THROW(read_xls_bytes(cut, "cut.xls"), WorkbookError) << len;
            else try {
                    read_xls_bytes(cut, "cut.xls");
                } catch (const WorkbookError&) {
                }
        }
        for (int round = 0; round < 400; ++round) {
            Bytes broken = *base;
            for (int k = 0; k < 1 + round % 8; ++k) broken[rng() % broken.size()] = static_cast<std::uint8_t>(rng());
            try {
                read_xls_bytes(broken, "broken.xls");
            } catch (const WorkbookError&) {
            }
        }
    }
}

}  // namespace
}  // namespace qz::workbook
