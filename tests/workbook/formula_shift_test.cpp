#include "workbook/formula_shift.h"

#include <gtest/gtest.h>

namespace {

TEST(FormulaShift, MovesRelativeReferencesOnly) {
    struct Case {
        const char* formula;
        int rows, cols;
        const char* shifted;
    };
    const Case cases[] = {
        {"=A1+B2", 1, 1, "=B2+C3"},
        {"=$A$1+A$1+$A1", 2, 3, "=$A$1+D$1+$A3"},
        {"=SUM(A1:B2)*2", 3, 0, "=SUM(A4:B5)*2"},
        {"=SUM(A:A)+SUM(1:2)", 1, 1, "=SUM(B:B)+SUM(2:3)"},
        {"=Sheet2!A1+'My Sheet'!B1", 1, 0, "=Sheet2!A2+'My Sheet'!B2"},
        {"=\"A1\"&A1", 1, 0, "=\"A1\"&A2"},                   // text stays
        {"='it''s A1'!A1", 0, 1, "='it''s A1'!B1"},           // doubled quote inside a sheet name
        {"=LOG10(A1)+ATAN2(1,2)", 1, 0, "=LOG10(A2)+ATAN2(1,2)"},  // function names are not references
        {"=Table1[Col1]+A1", 1, 0, "=Table1[Col1]+A2"},
        {"=TRUE+1.5E3+A1B", 1, 1, "=TRUE+1.5E3+A1B"},        // names and numbers are not references
        {"=A1", -1, 0, "=#REF!"},                              // moved off the sheet
        {"=XFD1+A1048576", 0, 1, "=#REF!+B1048576"},
        {"=", 5, 5, "="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qz::workbook::shift_formula_references(c.formula, c.rows, c.cols), c.shifted) << c.formula;
}

}  // namespace
