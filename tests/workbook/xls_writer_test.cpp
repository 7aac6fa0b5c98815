#include "workbook/xls_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/le.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "workbook/xls_reader.h"

namespace {

using namespace qz::test;
using qz::workbook::encode_xls;
using qz::workbook::Workbook;
using qz::workbook::WorkbookError;
using qz::workbook::write_xls;
using testing::HasSubstr;

// Writes the workbook and checks that python3-xlrd reads back the same
// sheets, names and values; returns the file's bytes.
std::vector<std::uint8_t> check_with_xlrd(const Workbook& book) {
    TempDir dir;
    write_xls(book, (dir / "out.xls").string());
    EXPECT_EQ(xlrd_dump(dir / "out.xls"), dump(book, Extent::Used));
    return read_bytes(dir / "out.xls");
}

Workbook command_book() {
    Workbook book;
    book.sheets.push_back(make_sheet("客厅<1>", {
        {T("命令词"), T("命令词ID"), T("命令词语义ID"), T("播报音1ID")},
        {T("打开空调"), N(1), T("0x0101"), T("101+102")},
        {T(" 关闭空调 "), N(-2.5), N(16), N(1e300)},
        {},
        {T("🎵 音乐"), E(), T(""), N(0)},
    }));
    book.sheets.push_back(make_sheet("Empty", {}));
    book.sheets.push_back(make_sheet("第三", {{E(), E(), T("only C1")}}));
    return book;
}

TEST(XlsWriter, XlrdReadsSheetsNamesAndValues) {
    auto bytes = check_with_xlrd(command_book());
    // A small workbook still gets a regular (not mini) stream: 512-byte
    // header, at least 4096 bytes of stream, directory, FAT.
    ASSERT_GE(bytes.size(), 512u + 4096 + 512 + 512);
    EXPECT_EQ(bytes.size() % 512, 0u);
    EXPECT_EQ(qz::le::get_u32(&bytes[60]), 0xFFFFFFFEu);  // no mini FAT
}

// Strings that run over the 8224-byte record limit go on in CONTINUE
// records: a long string spanning several, many short ones, and UTF-16
// surrogate pairs that must not be cut in half at a record boundary.
TEST(XlsWriter, StringTableSpansContinueRecords) {
    Workbook book;
    std::vector<std::vector<qz::workbook::Cell>> rows;
    std::string long_text;
    for (int i = 0; i < 10000; ++i) long_text += static_cast<char>('a' + i % 26);
    rows.push_back({T(long_text), T(long_text + "😀")});
    for (int i = 0; i < 3000; ++i) {
        std::string s = "词" + std::to_string(i);
        for (int k = 0; k < i % 7; ++k) s += "😀";  // shifts where pairs meet the boundaries
        rows.push_back({T(s), N(i)});
    }
    std::string pairs;
    for (int i = 0; i < 9000; ++i) pairs += "😀";
    rows.push_back({T(pairs), T("x" + pairs)});
    book.sheets.push_back(make_sheet("strings", rows));
    check_with_xlrd(book);
}

// More than 109 FAT sectors (a stream over about 7 MB) needs DIFAT sectors.
TEST(XlsWriter, LargeWorkbookUsesDifatSectors) {
    Workbook book;
    std::vector<std::vector<qz::workbook::Cell>> rows;
    for (int r = 0; r < 120; ++r)  // 120 texts of 32000 UTF-16 units: 7.7 MB
        rows.push_back({T(std::to_string(r) + std::string(32000 - std::to_string(r).size(), 'a' + r % 26)), N(r)});
    book.sheets.push_back(make_sheet("big", rows));
    auto bytes = check_with_xlrd(book);
    EXPECT_GT(qz::le::get_u32(&bytes[44]), 109u);  // FAT sectors
    EXPECT_EQ(qz::le::get_u32(&bytes[72]), 1u);    // DIFAT sectors
}

TEST(XlsWriter, RefusesWhatAnXlsFileCannotHold) {
    std::string long_name(256, 'n');
    std::string long_text(32768, 't');
    qz::workbook::Sheet tall;
    tall.name = "tall";
    tall.set(65536, 0, N(1));
    qz::workbook::Sheet wide;
    wide.name = "wide";
    wide.set(0, 256, N(1));
    struct Case {
        qz::workbook::Sheet sheet;
        const char* message;
    };
    const Case cases[] = {
        {tall, "sheet \"tall\" has 65537 rows by 1 columns; an .xls sheet holds at most 65536 by 256"},
        {wide, "sheet \"wide\" has 1 rows by 257 columns"},
        {make_sheet("text", {{T(long_text)}}), "sheet \"text\": a cell holds 32768 characters"},
        {make_sheet(long_name, {}), "is longer than the 255 characters"},
    };
    for (const auto& c : cases) {
        Workbook book;
        book.sheets.push_back(c.sheet);
        EXPECT_THAT([&] { encode_xls(book); }, testing::ThrowsMessage<WorkbookError>(HasSubstr(c.message)));
    }
}

TEST(XlsWriter, FailedWriteLeavesExistingFileUntouched) {
    TempDir dir;
    write_text(dir / "book.xls", "precious");
    Workbook book;
    book.sheets.push_back(make_sheet("text", {{T(std::string(40000, 'x'))}}));
    EXPECT_THAT([&] { write_xls(book, (dir / "book.xls").string()); },
                testing::ThrowsMessage<WorkbookError>(HasSubstr("book.xls: sheet \"text\"")));
    EXPECT_EQ(read_text(dir / "book.xls"), "precious");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    write_xls(command_book(), (dir / "book.xls").string());
    EXPECT_EQ(xlrd_dump(dir / "book.xls"), dump(command_book(), Extent::Used));
}

// Our own reader gets back the very view that was written, extent included.
TEST(XlsWriter, RoundTripsThroughOurReader) {
    auto book = command_book();
    auto bytes = encode_xls(book);
    auto back = qz::workbook::read_xls_bytes(bytes, "round.xls");
    // Empty texts are not written: they come back as empty cells.
    book.sheets[0].set(4, 2, E());
    EXPECT_EQ(dump(back), dump(book));
}

}  // namespace
