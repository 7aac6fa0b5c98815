#include "workbook/xlsx_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/input_file.h"
#include "fixtures.h"
#include "support/temp_dir.h"

namespace {

using namespace qz::test;
using qz::workbook::read_xlsx;
using qz::workbook::read_xlsx_bytes;
using qz::workbook::WorkbookError;
using testing::HasSubstr;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(XlsxReader, ReadsWhatOpenpyxlWrites) {
    TempDir dir;
    make_xlsx(dir / "book.xlsx", R"py(
ws = wb.active
ws.title = "客厅<1>"
ws["A1"] = "命令词"
ws["B1"] = 3
ws["C1"] = 2.5
ws["D1"] = -7
ws["E1"] = 1e20
ws["A2"] = "  "
ws["B2"] = True
ws["C2"] = "=SUM(B1:B2)"
ws["D2"] = datetime.datetime(2024, 1, 2, 12, 0)
ws["A4"] = "打开空调 "
ws.cell(row=10, column=12).font = openpyxl.styles.Font(bold=True)
ws2 = wb.create_sheet("First", 0)
wb.create_sheet("空表")
)py");
    auto book = read_xlsx((dir / "book.xlsx").string());
    // Row 3 is empty but inside the extent; the styled cell L10 holds no value.
    EXPECT_EQ(dump(book),
              "sheet First 0x0\n"
              "sheet 客厅<1> 4x5\n"
              "A1 text 命令词\n"
              "B1 integer 3\n"
              "C1 number 2.5\n"
              "D1 integer -7\n"
              "E1 number 1e+20\n"
              "A2 text   \n"
              "B2 integer 1\n"
              "C2 text =SUM(B1:B2)\n"
              "D2 number 45293.5\n"
              "A4 text 打开空调 \n"
              "sheet 空表 0x0\n");
}

// What other writers put in a package: prefixed elements, sheets listed in
// an order other than their part names, relative and absolute targets whose
// case differs from the stored part, shared strings with rich and phonetic
// runs, rows and cells without r=, shared formulas, every value type, and a
// <dimension> that overstates the extent.
TEST(XlsxReader, ReadsHandAssembledPackage) {
    const std::string ns = R"(xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    auto package = zip_parts({
        {"[Content_Types].xml", "<Types/>"},
        {"_rels/.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="book/main.xml"/>)"
         R"(</Relationships>)"},
        {"book/main.xml", "<x:workbook " + ns + "><x:sheets>" +
                              R"(<x:sheet name="Beta" sheetId="2" r:id="rB"/><x:sheet name="Alpha" sheetId="1" r:id="rA"/>)"
                              "</x:sheets></x:workbook>"},
        {"book/_rels/main.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rA" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/BOOK/Sheets/A.XML"/>)"
         R"(<Relationship Id="rB" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="./sheets/../sheets/b.xml"/>)"
         R"(<Relationship Id="rS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="strings.xml"/>)"
         R"(</Relationships>)"},
        {"book/strings.xml", "<x:sst " + ns + ">" +
                                 "<x:si><x:t>plain</x:t></x:si>"
                                 "<x:si><x:r><x:rPr><x:b/></x:rPr><x:t>ri</x:t></x:r><x:r><x:t>ch</x:t></x:r>"
                                 "<x:rPh sb=\"0\" eb=\"1\"><x:t>ふり</x:t></x:rPh><x:phoneticPr fontId=\"1\"/></x:si>"
                                 "<x:si><x:t xml:space=\"preserve\"> </x:t></x:si>"
                                 "<x:si><x:t/></x:si>"
                                 "</x:sst>"},
        {"book/sheets/a.xml", "<x:worksheet " + ns + R"(><x:dimension ref="A1:Z100"/><x:sheetData>)" +
                                  R"(<x:row><x:c t="s"><x:v>0</x:v></x:c><x:c t="s"><x:v>1</x:v></x:c><x:c t="s"><x:v>2</x:v></x:c></x:row>)"
                                  R"(<x:row r="3"><x:c r="B3"><x:f t="shared" ref="B3:C4" si="0">A3*$A$1+SUM(A$1:A2)</x:f><x:v>1</x:v></x:c>)"
                                  R"(<x:c><x:f t="shared" si="0"/><x:v>2</x:v></x:c></x:row>)"
                                  R"(<x:row><x:c r="C4"><x:f t="shared" si="0"/></x:c><x:c t="s"><x:v>3</x:v></x:c></x:row>)"
                                  R"(<x:row r="6"><x:c r="A6" t="e"><x:v>#N/A</x:v></x:c><x:c r="B6" t="d"><x:v>1900-03-01</x:v></x:c>)"
                                  R"(<x:c r="C6" t="str"><x:v>cached</x:v></x:c><x:c r="D6"><x:v>1E3</x:v></x:c>)"
                                  R"(<x:c r="E6" t="b"><x:v>0</x:v></x:c><x:c r="F6"><x:v></x:v></x:c><x:c r="H9" s="3"/></x:row>)"
                                  "</x:sheetData></x:worksheet>"},
        {"book/sheets/b.xml", "<x:worksheet " + ns + "><x:sheetData>" +
                                  R"(<x:row r="2"><x:c r="C2" t="inlineStr"><x:is><x:t>in</x:t><x:r><x:t>line</x:t></x:r></x:is></x:c></x:row>)"
                                  "</x:sheetData></x:worksheet>"},
    });
    auto book = read_xlsx_bytes(package, "hand.xlsx");
    EXPECT_EQ(dump(book),
              "sheet Beta 2x3\n"
              "C2 text inline\n"
              "sheet Alpha 6x5\n"
              "A1 text plain\n"
              "B1 text rich\n"
              "C1 text  \n"
              "B3 text =A3*$A$1+SUM(A$1:A2)\n"
              "C3 text =B3*$A$1+SUM(B$1:B2)\n"
              "C4 text =B4*$A$1+SUM(B$1:B3)\n"
              "A6 text #N/A\n"
              "B6 integer 61\n"
              "C6 text cached\n"
              "D6 number 1000\n"
              "E6 integer 0\n");
}

TEST(XlsxReader, BrokenPackagesAreCleanErrorsNamingTheFile) {
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
    const std::string book = R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="rId1"/></sheets></workbook>)";
    auto sheet = [&](const std::string& data) {
        return zip_parts({{"xl/workbook.xml", book},
                          {"xl/_rels/workbook.xml.rels", rels},
                          {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + data + "</sheetData></worksheet>"}});
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"not a zip", bytes_of("PK\3\4 this is not a workbook"), "not an .xlsx workbook"},
        {"empty file", {}, "not an .xlsx workbook"},
        {"no workbook part", zip_parts({{"hello.txt", "hi"}}), "part \"xl/workbook.xml\" is missing"},
        {"sheet without relationship",
         zip_parts({{"xl/workbook.xml", book}, {"xl/worksheets/sheet1.xml", "<worksheet/>"}}),
         "sheet \"S\" has no part"},
        {"missing sheet part", zip_parts({{"xl/workbook.xml", book}, {"xl/_rels/workbook.xml.rels", rels}}),
         "part \"xl/worksheets/sheet1.xml\" is missing"},
        {"malformed XML", sheet("<row><c><v>1</v></row>"), "not well-formed XML"},
        {"shared string out of range", sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"),
         "cell A1: shared string \"0\" doesn't exist"},
        {"bad cell reference", sheet(R"(<row r="1"><c r="1A"><v>1</v></c></row>)"), "bad cell reference \"1A\""},
        {"cell beyond the last column", sheet(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"),
         "bad cell reference \"XFE1\""},
        {"row beyond the last row", sheet(R"(<row r="1048577"><c><v>1</v></c></row>)"), "bad row number"},
        {"bad number", sheet(R"(<row><c><v>12abc</v></c></row>)"), "cell A1: bad number \"12abc\""},
        {"not a finite number", sheet(R"(<row><c><v>1e999</v></c></row>)"), "bad number"},
        {"bad date", sheet(R"(<row><c t="d"><v>2024-13-01</v></c></row>)"), "bad date"},
        {"unknown type", sheet(R"(<row><c t="zz"><v>1</v></c></row>)"), "unknown cell type \"zz\""},
        {"sheet too large to lay out", sheet(R"(<row r="1"><c r="XFD1"><v>1</v></c></row><row r="1048576"><c r="A1048576"><v>1</v></c></row>)"),
         "sheet \"S\" is too large (1048576 rows by 16384 columns)"},
    };
    for (const auto& c : cases) {
        try {
            read_xlsx_bytes(c.bytes, "broken.xlsx");
            ADD_FAILURE() << c.what << ": no error";
        } catch (const WorkbookError& e) {
            EXPECT_THAT(e.what(), HasSubstr("broken.xlsx: ")) << c.what;
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
    }
}

TEST(XlsxReader, MissingOrNonXlsxFileIsAnErrorNamingIt) {
    TempDir dir;
    EXPECT_THAT([&] { read_xlsx((dir / "none.xlsx").string()); },
                testing::ThrowsMessage<qz::InputError>(HasSubstr("none.xlsx")));
    make_xls(dir / "old.xlsx", "wb.add_sheet('S').write(0, 0, 'x')");
    EXPECT_THAT([&] { read_xlsx((dir / "old.xlsx").string()); },
                testing::ThrowsMessage<WorkbookError>(HasSubstr("old.xlsx: not an .xlsx workbook")));
}

}  // namespace
