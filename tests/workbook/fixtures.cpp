#include "fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <stdexcept>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

const char* const kPython = "/usr/bin/python3";

void run_python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = run_process(kPython, argv);
    if (result.status != 0) throw std::runtime_error("fixture script failed:\n" + script + "\n" + result.err);
}

std::string cell_ref(std::size_t row, std::size_t col) {
    std::string letters;
    for (std::size_t c = col + 1; c > 0; c = (c - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters + std::to_string(row + 1);
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string json(const std::vector<SheetSpec>& sheets) {
    std::string out = "{\"sheets\": [";
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        if (s) out += ", ";
        out += "{\"name\": " + json_string(sheets[s].name) + ", \"rows\": [";
        for (std::size_t r = 0; r < sheets[s].rows.size(); ++r) {
            if (r) out += ", ";
            out += "[";
            const Row& row = sheets[s].rows[r];
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c) out += ", ";
                const Val& v = row[c];
                if (v.kind == Val::Empty) out += "null";
                else if (v.kind == Val::Text) out += json_string(v.text);
                else if (v.number == std::trunc(v.number) && std::abs(v.number) < 1e15) out += fmt::format("{:.0f}", v.number);
                else out += fmt::format("{}", v.number);
            }
            out += "]";
        }
        out += "]}";
    }
    return out + "]}";
}

void run_writer(const char* script, const std::filesystem::path& path, const std::vector<SheetSpec>& sheets) {
    TempDir tmp;
    write_text(tmp / "spec.json", json(sheets));
    auto r = run_process(kPython,
                         {std::string(QZ_FIXTURE_DIR) + "/" + script, path.string(), (tmp / "spec.json").string()});
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
}

}  // namespace

qz::workbook::Workbook workbook(const std::vector<SheetSpec>& sheets) {
    using qz::workbook::Cell;
    qz::workbook::Workbook book;
    for (const SheetSpec& spec : sheets) {
        qz::workbook::Sheet s;
        s.name = spec.name;
        for (std::size_t r = 0; r < spec.rows.size(); ++r)
            for (std::size_t c = 0; c < spec.rows[r].size(); ++c) {
                const Val& v = spec.rows[r][c];
                if (v.kind == Val::Text) s.set(r, c, Cell::make_text(v.text));
                else if (v.kind == Val::Number) s.set(r, c, Cell::make_number(v.number));
            }
        book.sheets.push_back(std::move(s));
    }
    return book;
}

void write_xls(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets) {
    run_writer("make_xls.py", path, sheets);
}

void write_xlsx(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets) {
    run_writer("make_xlsx.py", path, sheets);
}

void make_xlsx(const std::filesystem::path& path, const std::string& body) {
    run_python("import sys, datetime, openpyxl\nwb = openpyxl.Workbook()\n" + body + "\nwb.save(sys.argv[1])\n",
               {path.string()});
}

void make_xls(const std::filesystem::path& path, const std::string& body) {
    run_python("import sys, xlwt\nwb = xlwt.Workbook(encoding='utf-8')\n" + body + "\nwb.save(sys.argv[1])\n",
               {path.string()});
}

std::vector<std::uint8_t> zip_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
    TempDir dir;
    auto path = dir / "package.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& [name, content] : parts) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("zip_file_add failed for " + name);
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return read_bytes(path);
}

std::string dump(const qz::workbook::Workbook& workbook, Extent extent) {
    using Kind = qz::workbook::Cell::Kind;
    std::string out;
    for (const auto& sheet : workbook.sheets) {
        std::size_t rows = sheet.rows, cols = sheet.cols;
        std::string cells;
        std::size_t used_rows = 0, used_cols = 0;
        for (std::size_t r = 0; r < sheet.rows; ++r) {
            for (std::size_t c = 0; c < sheet.cols; ++c) {
                const auto& cell = sheet.cell(r, c);
                if (cell.kind == Kind::Empty || (extent == Extent::Used && cell.kind == Kind::Text && cell.text.empty()))
                    continue;
                used_rows = std::max(used_rows, r + 1);
                used_cols = std::max(used_cols, c + 1);
                if (cell.kind == Kind::Text)
                    cells += cell_ref(r, c) + " text " + cell.text + "\n";
                else
                    cells += fmt::format("{} {} {:.17g}\n", cell_ref(r, c),
                                         cell.integral && extent == Extent::Stored ? "integer" : "number", cell.number);
            }
        }
        if (extent == Extent::Used) rows = used_rows, cols = used_cols;
        out += fmt::format("sheet {} {}x{}\n", sheet.name, rows, cols) + cells;
    }
    return out;
}

std::string xlrd_dump(const std::filesystem::path& path) {
    auto result = run_process(kPython, {std::string(QZ_FIXTURE_DIR) + "/xlrd_dump.py", path.string()});
    if (result.status != 0) return "xlrd failed: " + result.err;
    return result.out;
}

qz::workbook::Sheet make_sheet(const std::string& name, const std::vector<std::vector<qz::workbook::Cell>>& rows) {
    qz::workbook::Sheet sheet;
    sheet.name = name;
    sheet.rows = rows.size();
    for (const auto& row : rows) sheet.cols = std::max(sheet.cols, row.size());
    sheet.cells.resize(sheet.rows * sheet.cols);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) sheet.cells[r * sheet.cols + c] = rows[r][c];
    return sheet;
}

}  // namespace qz::test
