#pragma once
// A neutral description of a file or record: named fields, tables and checks,
// nested in sections. Decoders fill it; renderers print it as aligned text
// (render_text, here) or JSON (qzkit inspect). Anything that must print the
// same words as `qzkit inspect` (the flasher's table read-back) builds one of
// these and renders it with render_text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::describe {

// How a value is shown. In JSON every kind but text and flag is a number.
enum class Kind {
    text,    // as it is
    number,  // decimal, may be negative
    hex,     // 0x and `digits` hex digits (addresses, CRCs, ids)
    size,    // bytes, with KiB beside it from 1024 bytes on
    flag,    // yes / no
};

struct Value {
    Kind kind = Kind::text;
    std::string text;
    std::int64_t number = 0;
    int digits = 0;  // hex only

    static Value of(std::string_view t) { return {Kind::text, std::string(t), 0, 0}; }
    static Value num(std::int64_t n) { return {Kind::number, {}, n, 0}; }
    static Value hex(std::uint64_t n, int digits = 8) { return {Kind::hex, {}, static_cast<std::int64_t>(n), digits}; }
    static Value size(std::uint64_t n) { return {Kind::size, {}, static_cast<std::int64_t>(n), 0}; }
    static Value yes_no(bool b) { return {Kind::flag, {}, b ? 1 : 0, 0}; }
};

struct Field {
    std::string name;
    Value value;
};

struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;

    Table& row(std::vector<Value> cells) {
        rows.push_back(std::move(cells));
        return *this;
    }
};

// One verification: `ok` says whether it passed; `detail` says what was
// compared or, when it failed, what is wrong.
struct Check {
    std::string name;
    bool ok = true;
    std::string detail;
};

struct Section {
    std::string name;
    std::vector<Field> fields;
    std::vector<Table> tables;
    std::vector<Check> checks;
    std::vector<Section> sections;

    Section& field(std::string name, Value value) {
        fields.push_back({std::move(name), std::move(value)});
        return *this;
    }
    Table& table(std::string name, std::vector<std::string> columns) {
        tables.push_back({std::move(name), std::move(columns), {}});
        return tables.back();
    }
    Section& check(std::string name, bool ok, std::string detail) {
        checks.push_back({std::move(name), ok, std::move(detail)});
        return *this;
    }
    Section& section(std::string name) {
        sections.push_back({});
        sections.back().name = std::move(name);
        return sections.back();
    }

    // The value of a field of this section, or nullptr.
    const Value* find(std::string_view field_name) const;
    // True when every check here and in every nested section passed.
    bool passed() const;
    // Checks that failed, here and nested, as "section: check: detail" lines.
    std::vector<std::string> failures() const;
};

// A value as text: hex with its digits, sizes as "5000 (4.9 KiB)", flags as yes/no.
std::string to_text(const Value& v);
std::string hex_text(std::uint64_t n, int digits = 8);
std::string size_text(std::uint64_t n);

// Aligned text: the section's name, then its fields (names padded to one
// column), tables (columns padded, numbers right-aligned), checks ("ok" or
// "FAIL", name, detail) and nested sections, each level indented by two
// blanks more. The root section is printed without its name when it has none;
// a table named as its section is printed without a heading of its own.
std::string render_text(const Section& section, int indent = 0);

}  // namespace qz::describe
