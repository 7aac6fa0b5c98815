/*
 * Rewrites a formula's text in one pass from left to right, without parsing it into an expression.
 * Quoted and bracketed runs are copied whole; wherever a name or number isn't already under way,
 * the reference forms are tried, and a match is rebuilt from its parsed column and row with the
 * offsets added. The parsers move the caller's position only on success, so after a failed attempt
 * another form, or the plain copy, starts from the same place.
 */
#include "workbook/formula_shift.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace qz::workbook {
namespace {

constexpr std::int64_t kMaxRow = 1048576;
constexpr std::int64_t kMaxCol = 16384;

// Bytes from 0x80 up count as name characters, so names with UTF-8 letters stay in one piece.
bool identifier_char(char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '.' || c == '\\' || u >= 0x80;
}

struct Part {
    bool absolute = false;
    std::int64_t value = 0;  // 1-based
};

// "$AB" or "AB" at `pos`: a column of at most three letters within the sheet.
std::optional<Part> column_at(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    Part part;
    if (p < s.size() && s[p] == '$') part.absolute = true, ++p;
    std::size_t start = p;
    // A fourth letter is read only so that the length check below refuses the word.
    while (p < s.size() && std::isalpha(static_cast<unsigned char>(s[p])) && p - start < 4) {
        // Letters are digits from 1 to 26 with no zero: "AB" gives 1 * 26 + 2 = 28.
        part.value = part.value * 26 + (std::toupper(static_cast<unsigned char>(s[p])) - 'A' + 1);
        ++p;
    }
    if (p == start || p - start > 3 || part.value > kMaxCol) return std::nullopt;
    pos = p;
    return part;
}

// "$12" or "12" at `pos`: a row within the sheet.
std::optional<Part> row_at(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    Part part;
    if (p < s.size() && s[p] == '$') part.absolute = true, ++p;
    std::size_t start = p;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        part.value = part.value * 10 + (s[p] - '0');
        // Tested after each digit, so a long run of digits stops before the value can overflow.
        if (part.value > kMaxRow) return std::nullopt;
        ++p;
    }
    if (p == start || part.value == 0) return std::nullopt;
    pos = p;
    return part;
}

// A reference ends where no name, number or call goes on.
bool ends_reference(std::string_view s, std::size_t pos) {
    // "LOG10(" is a call and "Q1!" a sheet name, though both begin like a cell.
    return pos >= s.size() || (!identifier_char(s[pos]) && s[pos] != '(' && s[pos] != '!' && s[pos] != '$');
}

std::string column_text(std::int64_t c) {
    std::string letters;
    // The - 1 makes up for the missing zero digit: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1,
    // "A". A column below 1 gives no letters.
    for (; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
    return letters;
}

struct Shifter {
    std::int64_t rows, cols;
    // Set by a part that leaves the sheet and not cleared again, so one bad end makes a whole A:B
    // or 1:2 range "#REF!".
    bool off_sheet = false;

    std::string column(const Part& p) {
        std::int64_t v = p.absolute ? p.value : p.value + cols;
        if (v < 1 || v > kMaxCol) off_sheet = true;
        return (p.absolute ? "$" : "") + column_text(v);
    }
    std::string row(const Part& p) {
        std::int64_t v = p.absolute ? p.value : p.value + rows;
        if (v < 1 || v > kMaxRow) off_sheet = true;
        return (p.absolute ? "$" : "") + std::to_string(v);
    }
};

// Tries the reference forms at `pos` (A1, A:B, 1:2); on success appends the
// shifted text and moves `pos` past the reference.
bool shift_reference_at(std::string_view s, std::size_t& pos, std::int64_t rows, std::int64_t cols, std::string& out) {
    Shifter shift{rows, cols};
    std::size_t p = pos;
    if (auto c = column_at(s, p)) {
        std::size_t after_col = p;
        if (auto r = row_at(s, p); r && ends_reference(s, p)) {
            std::string text = shift.column(*c) + shift.row(*r);
            // The text has to be built first, because building it is what sets off_sheet.
            out += shift.off_sheet ? "#REF!" : text;
            pos = p;
            return true;
        }
        // row_at may have succeeded with only the ending refused, so go back to just after the
        // column.
        p = after_col;
        if (p < s.size() && s[p] == ':') {
            ++p;
            if (auto c2 = column_at(s, p); c2 && ends_reference(s, p)) {
                std::string text = shift.column(*c) + ":" + shift.column(*c2);
                out += shift.off_sheet ? "#REF!" : text;
                pos = p;
                return true;
            }
        }
        return false;
    }
    p = pos;
    // A number alone is a constant; only the colon makes it a row.
    if (auto r = row_at(s, p); r && p < s.size() && s[p] == ':') {
        ++p;
        if (auto r2 = row_at(s, p); r2 && ends_reference(s, p)) {
            std::string text = shift.row(*r) + ":" + shift.row(*r2);
            out += shift.off_sheet ? "#REF!" : text;
            pos = p;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string shift_formula_references(const std::string& formula, std::int64_t rows, std::int64_t cols) {
    std::string_view s(formula);
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (pos < s.size()) {
        char c = s[pos];
        if (c == '"' || c == '\'') {
            // Quoted text or sheet name, doubled quotes inside: copied as is.
            std::size_t end = pos + 1;
            while (end < s.size()) {
                if (s[end] == c) {
                    if (end + 1 < s.size() && s[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // A quote that is never closed runs to the end of the formula.
            end = std::min(end + 1, s.size());
            out.append(s.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (c == '[') {
            std::size_t end = pos;
            int depth = 0;
            do {
                if (s[end] == '[') ++depth;
                else if (s[end] == ']') --depth;
                ++end;
            } while (end < s.size() && depth > 0);
            out.append(s.substr(pos, end - pos));
            pos = end;
            continue;
        }
        bool at_boundary = pos == 0 || !identifier_char(s[pos - 1]);
        if (at_boundary && shift_reference_at(s, pos, rows, cols, out)) continue;
        // Not a reference: copy the whole name or number so that its tail
        // ("LOG10", "X1Y2") is never taken for one.
        std::size_t end = pos + 1;
        // Other characters are copied singly, so after the "!" of 'My Sheet'!A1 the A1 is tried as
        // a reference.
        if (identifier_char(c) || c == '$')
            while (end < s.size() && (identifier_char(s[end]) || s[end] == '$')) ++end;
        out.append(s.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

}  // namespace qz::workbook
