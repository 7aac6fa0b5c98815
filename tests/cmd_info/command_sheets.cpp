/*
 * Builds workbook descriptions from header texts instead of column numbers, so tests can name a
 * field and leave its place to the header. A row takes each column's value from the caller's
 * fields, then from the defaults, and otherwise holds an empty cell. The sheet builders put the
 * header on top of such rows. The two hex functions turn bytes into comparable text and readable
 * text back into bytes.
 */
#include "command_sheets.h"

#include <fmt/format.h>

namespace qz::test {
namespace {

// Holds both voice columns; a row gets the one its header has.
const std::map<std::string, Val>& defaults() {
    static const std::map<std::string, Val> d = {
        {"命令词", "a"},     {"命令词ID", 1},    {"命令词语义ID", "0x10"}, {"置信度", 40},
        {"特殊词计数", 0},   {"播报音1ID", 101}, {"播报音0ID", 101},
    };
    return d;
}

}  // namespace

std::vector<std::string> headers(int version) {
    std::vector<std::string> h = {"模型名", "模型ID", "命令词", "命令词ID", "命令词语义ID", "置信度", "唤醒词",
                                  "组合词", "期望词", "不期望词", "特殊词计数"};
    if (version == 3) {
        for (const char* x : {"功能实现", "识别发送协议", "接收控制协议", "是否自动播放提示音"}) h.push_back(x);
    }
    // The voice column comes last because extra voice cells are appended to its right.
    h.push_back("播报音类型");
    h.push_back(version == 1 ? "播报音1ID" : "播报音0ID");
    return h;
}

Row command(const std::vector<std::string>& header, const std::map<std::string, Val>& fields) {
    Row row;
    for (const std::string& h : header) {
        // A field whose text isn't in the header is dropped silently, so a misspelt name leaves
        // the default in place.
        auto f = fields.find(h);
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
        // Stops at the first gap: "+1" and "+3" without "+2" place one cell. An empty cell in
        // between must be given as Val().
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

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) out += fmt::format("{}{:02x}", i ? " " : "", bytes[i]);
    return out;
}

std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    // Digits pair up across spaces, and an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace qz::test
