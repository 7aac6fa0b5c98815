#pragma once
// The one view of a spreadsheet that cmd-info reads: sheets in workbook
// order, each with its UTF-8 name, its extent and its cells. Both workbook
// readers (.xls and .xlsx) deliver it; the .xls writer takes it.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"

namespace qz::workbook {

struct Cell {
    enum class Kind { Empty, Text, Number };
    Kind kind = Kind::Empty;
    std::string text;    // Kind::Text: UTF-8
    double number = 0;   // Kind::Number
    // Kind::Number: the workbook stored the value as an integer (an .xlsx
    // value written without fraction or exponent). .xls numbers never are.
    bool integral = false;

    static Cell make_text(std::string t) {
        Cell c;
        c.kind = Kind::Text;
        c.text = std::move(t);
        return c;
    }
    static Cell make_number(double v, bool is_integral = false) {
        Cell c;
        c.kind = Kind::Number;
        c.number = v;
        c.integral = is_integral;
        return c;
    }
    bool empty() const { return kind == Kind::Empty; }
    bool operator==(const Cell&) const = default;
};

struct Sheet {
    std::string name;
    std::size_t rows = 0;  // extent: number of rows / columns in use
    std::size_t cols = 0;
    // rows x cols cells, row-major; cells outside the extent are empty.
    std::vector<Cell> cells;

    const Cell& cell(std::size_t row, std::size_t col) const {
        static const Cell kEmpty;
        if (row >= rows || col >= cols) return kEmpty;
        return cells[row * cols + col];
    }
    // Grows the extent as needed.
    void set(std::size_t row, std::size_t col, Cell value);
};

struct Workbook {
    std::vector<Sheet> sheets;
};

// A workbook that can't be read (missing, not a workbook, corrupted);
// the message names the file and what is wrong.
struct WorkbookError : Error {
    using Error::Error;
};

inline void Sheet::set(std::size_t row, std::size_t col, Cell value) {
    if (col >= cols) {
        // New columns: lay the rows out again (rare: readers learn the width early).
        std::size_t new_cols = col + 1;
        std::vector<Cell> grown(rows * new_cols);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) grown[r * new_cols + c] = std::move(cells[r * cols + c]);
        cells = std::move(grown);
        cols = new_cols;
    }
    if (row >= rows) {
        rows = row + 1;
        cells.resize(rows * cols);  // amortised: rows arrive in order
    }
    cells[row * cols + col] = std::move(value);
}

}  // namespace qz::workbook
