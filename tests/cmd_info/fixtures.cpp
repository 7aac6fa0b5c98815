/*
 * Turns short descriptions of command sheets into test input, either a Workbook in memory or a
 * real file on disk. Rows come from a header list plus the few fields a test cares about, and a
 * sheet puts its header texts above them as row 0. The same SheetSpec list can then go to
 * workbook() directly, or through JSON to a Python script that writes the file. The hex helpers at
 * the end convert between bytes and text.
 */
#include "fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {
namespace {

// Header texts missing from this map, such as the model columns, get an empty cell in command().
const std::map<std::string, Val>& defaults() {
    static const std::map<std::string, Val> d = {
        {"命令词", "a"},     {"命令词ID", 1},    {"命令词语义ID", "0x10"}, {"置信度", 40},
        {"特殊词计数", 0},   {"播报音1ID", 101}, {"播报音0ID", 101},
    };
    return d;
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
                // Empty becomes null while an empty Text becomes "", so the script can tell them
                // apart. Whole numbers below 1e15 are printed without a fraction: 40.0 gives 40,
                // 0.5 stays 0.5.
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
    auto r = run_process("/usr/bin/python3",
                         {std::string(QZ_SOURCE_DIR) + "/tests/cmd_info/" + script, path.string(), (tmp / "spec.json").string()});
    // A fatal assertion only leaves this function, so the calling test carries on after a failed
    // script unless it checks for that itself.
    ASSERT_EQ(r.status, 0) << script << ": " << r.err;
}

}  // namespace

std::vector<std::string> headers(int version) {
    std::vector<std::string> h = {"模型名", "模型ID", "命令词", "命令词ID", "命令词语义ID", "置信度", "唤醒词",
                                  "组合词", "期望词", "不期望词", "特殊词计数"};
    if (version == 3) {
        for (const char* x : {"功能实现", "识别发送协议", "接收控制协议", "是否自动播放提示音"}) h.push_back(x);
    }
    h.push_back("播报音类型");
    // The voice ID must stay last, since command() appends further voice cells right after it.
    h.push_back(version == 1 ? "播报音1ID" : "播报音0ID");
    return h;
}

Row command(const std::vector<std::string>& header, const std::map<std::string, Val>& fields) {
    Row row;
    for (const std::string& h : header) {
        auto f = fields.find(h);
        // A given field wins even when its Val is empty, which is how a test blanks a default. A
        // key that matches no header is silently ignored.
        if (f != fields.end()) {
            row.push_back(f->second);
            continue;
        }
        auto d = defaults().find(h);
        row.push_back(d != defaults().end() ? d->second : Val());
    }
    // Extra voice cells: "+1", "+2", ... right of the last column.
    for (int k = 1; k < 200; ++k) {
        auto f = fields.find("+" + std::to_string(k));
        // The first gap ends the run: with "+1" and "+3" only "+1" is added.
        if (f == fields.end()) break;
        row.push_back(f->second);
    }
    return row;
}

SheetSpec sheet(const std::string& name, const std::vector<std::string>& header, const std::vector<Row>& rows) {
    SheetSpec s{name, {}};
    Row head;
    for (const auto& h : header) head.push_back(h);
    s.rows.push_back(head);
    for (const auto& r : rows) s.rows.push_back(r);
    return s;
}

SheetSpec sheet(const std::string& name, int version, const std::vector<Row>& rows) {
    return sheet(name, headers(version), rows);
}

qz::workbook::Workbook workbook(const std::vector<SheetSpec>& sheets) {
    using qz::workbook::Cell;
    qz::workbook::Workbook book;
    for (const SheetSpec& spec : sheets) {
        qz::workbook::Sheet s;
        s.name = spec.name;
        for (std::size_t r = 0; r < spec.rows.size(); ++r)
            for (std::size_t c = 0; c < spec.rows[r].size(); ++c) {
                const Val& v = spec.rows[r][c];
                // Empty cells are never set, but an empty Text is.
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

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // The separator goes before each byte but the first, so no bytes give an empty string.
    for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02x}", i ? " " : "", bytes[i]);
    return out;
}

// Skips everything but hex digits, then pairs them regardless of spacing: "01 ab" gives 0x01,
// 0xab. An unpaired last digit is dropped.
std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace qz::test
