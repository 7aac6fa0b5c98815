/*
 * Queries a tree of sections and turns it into text, without changing it. One walk gathers the
 * failed checks, each with the names of the sections above it; the other prints a section's
 * fields, tables and checks, then its subsections further in. Values in fields and table cells
 * become text through to_text, and padding is measured in terminal columns, not bytes, so that
 * wide characters still line up.
 */
#include "common/description.h"

#include <algorithm>
#include <cstdio>

namespace qz::describe {

// Looks at this section's own fields only, not at subsections; of two fields with the same name
// the first wins. The pointer leads into the section and is good only as long as that field is.
const Value* Section::find(std::string_view field_name) const {
    for (const Field& f : fields)
        if (f.name == field_name) return &f.value;
    return nullptr;
}

// True exactly when failures() would be empty, so a section without checks or subsections passes.
bool Section::passed() const {
    for (const Check& c : checks)
        if (!c.ok) return false;
    for (const Section& s : sections)
        if (!s.passed()) return false;
    return true;
}

namespace {
void collect_failures(const Section& s, const std::string& prefix, std::vector<std::string>& out) {
    // An unnamed section adds nothing to the path. A failed check "crc" with detail "bad" in
    // "head" under "file" reads "file: head: crc: bad".
    std::string here = prefix.empty() ? s.name : (s.name.empty() ? prefix : prefix + ": " + s.name);
    for (const Check& c : s.checks)
        if (!c.ok) out.push_back((here.empty() ? "" : here + ": ") + c.name + ": " + c.detail);
    for (const Section& sub : s.sections) collect_failures(sub, here, out);
}
}  // namespace

std::vector<std::string> Section::failures() const {
    std::vector<std::string> out;
    collect_failures(*this, "", out);
    return out;
}

std::string hex_text(std::uint64_t n, int digits) {
    char buf[32];
    // The digits are a minimum, filled with zeros: 10 with 4 digits gives 0x000A, while 0x1234
    // with 2 stays whole.
    std::snprintf(buf, sizeof buf, "0x%0*llX", digits, static_cast<unsigned long long>(n));
    return buf;
}

std::string size_text(std::uint64_t n) {
    if (n < 1024) return std::to_string(n);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%llu (%.1f KiB)", static_cast<unsigned long long>(n), n / 1024.0);
    return buf;
}

std::string to_text(const Value& v) {
    switch (v.kind) {
        case Kind::text: return v.text;
        case Kind::number: return std::to_string(v.number);
        case Kind::hex: return hex_text(static_cast<std::uint64_t>(v.number), v.digits);
        case Kind::size: return size_text(static_cast<std::uint64_t>(v.number));
        case Kind::flag: return v.number ? "yes" : "no";
    }
    return {};
}

namespace {

bool right_aligned(Kind k) { return k == Kind::number || k == Kind::size; }

// Columns a text takes on a terminal: one per character, two for characters
// of three or four UTF-8 bytes (the CJK words of command files are such).
std::size_t columns(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        // Continuation bytes belong to a character already counted at its first byte: C3 A9 makes
        // one column, E4 B8 AD two.
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xE0 ? 2 : 1;
    }
    return n;
}

// `headed`: the table's name is printed above it, and its lines indented
// under the name; otherwise its lines start at `pad`.
void render_table(const Table& t, const std::string& pad, bool headed, std::string& out) {
    const std::string inner = headed ? pad + "  " : pad;
    if (headed) out += pad + t.name + ":\n";
    if (t.rows.empty()) {
        out += inner + "(none)\n";
        return;
    }
    std::vector<std::size_t> width(t.columns.size());
    for (std::size_t c = 0; c < t.columns.size(); ++c) width[c] = columns(t.columns[c]);
    std::vector<std::vector<std::string>> cells;
    for (const auto& row : t.rows) {
        auto& line = cells.emplace_back();
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            // The headings fix the number of columns: a shorter row is filled up with empty cells,
            // and cells beyond the headings are left out.
            line.push_back(c < row.size() ? to_text(row[c]) : std::string());
            width[c] = std::max(width[c], columns(line.back()));
        }
    }
    auto emit = [&](const std::vector<std::string>& line, const std::vector<Value>* row) {
        std::string text = inner;
        for (std::size_t c = 0; c < line.size(); ++c) {
            const bool last = c + 1 == line.size();
            std::string cell = line[c];
            // Can't go below zero, as the width is the maximum over the heading and these same
            // cells. A number 42 in a column 6 wide gets 4 spaces in front.
            std::size_t gap = width[c] - columns(cell);
            if (row && c < row->size() && right_aligned((*row)[c].kind)) cell = std::string(gap, ' ') + cell;
            else if (!last) cell += std::string(gap, ' ');
            text += cell;
            if (!last) text += "  ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out += text + "\n";
    };
    // Without a row there are no kinds to look at, so headings are left-aligned even above
    // numbers.
    emit(t.columns, nullptr);
    for (std::size_t r = 0; r < cells.size(); ++r) emit(cells[r], &t.rows[r]);
}

}  // namespace

std::string render_text(const Section& section, int indent) {
    std::string out;
    std::string pad(static_cast<std::size_t>(indent), ' ');
    if (!section.name.empty()) {
        out += pad + section.name + ":\n";
        pad += "  ";
    }
    std::size_t name_width = 0;
    for (const Field& f : section.fields) name_width = std::max(name_width, columns(f.name));
    for (const Field& f : section.fields)
        out += pad + f.name + std::string(name_width - columns(f.name) + 2, ' ') + to_text(f.value) + "\n";
    // A table named as its section goes without a heading of its own.
    for (const Table& t : section.tables) render_table(t, pad, t.name != section.name || section.name.empty(), out);
    for (const Check& c : section.checks)
        out += pad + (c.ok ? "ok    " : "FAIL  ") + c.name + (c.detail.empty() ? "" : ": " + c.detail) + "\n";
    // The grown pad becomes the subsections' indent: under a named section at 0 they start at 2,
    // under an unnamed one at 0.
    for (const Section& s : section.sections) out += render_text(s, static_cast<int>(pad.size()));
    return out;
}

}  // namespace qz::describe
