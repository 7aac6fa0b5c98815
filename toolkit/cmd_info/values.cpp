/*
 * Turns the text and numbers of workbook cells into integers, trimmed text and display text.
 * next_char() underlies the text functions: strip_view(), char_count() and char_at() walk through
 * it, and parse_integer_text() strips its input before reading digits. cell_integer() picks the
 * text or the number conversion by the cell's kind. Nothing is shared between calls, and input
 * that can't be converted comes back as an empty optional, not as an exception.
 */
#include "toolkit/cmd_info/values.h"

#include <fmt/format.h>
#include <utf8.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace qz::cmd_info {

// `i` must be inside the text. It moves on by at least one byte even over malformed input, so
// loops built on this come to an end.
char32_t next_char(std::string_view s, std::size_t& i) {
    // ASCII, nearly every character of a command sheet, needs no decoding.
    if (static_cast<unsigned char>(s[i]) < 0x80) return static_cast<char32_t>(s[i++]);
    auto it = s.begin() + static_cast<std::ptrdiff_t>(i);
    try {
        char32_t cp = utf8::next(it, s.end());
        // Set after a successful decode, so on failure `i` still stands at the offending byte and
        // the handler steps over that one alone.
        i = static_cast<std::size_t>(it - s.begin());
        return cp;
    } catch (const utf8::exception&) {
        return static_cast<unsigned char>(s[i++]);
    }
}

namespace {

bool is_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The range stops before the zero-width U+200B, which therefore counts as text and
            // isn't stripped.
            return c >= 0x2000 && c <= 0x200A;
    }
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than either base in use, so the single test against the base rejects letters and
    // punctuation alike.
    return 99;
}

// The text without leading and trailing white space, as a view into it.
std::string_view strip_view(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    // Leading
    while (begin < end) {
        // Reads ahead on a copy, so that the first character that isn't white space stays in the
        // result.
        std::size_t i = begin;
        if (!is_space(next_char(text, i))) break;
        begin = i;
    }
    // Trailing. An ASCII byte is always a character of its own (never part
    // of a sequence, valid or not), so ASCII white space is dropped from the
    // back; only a text ending in other characters is walked.
    while (end > begin && static_cast<unsigned char>(text[end - 1]) < 0x80 && is_space(text[end - 1])) --end;
    // Done when nothing is left or the text ends in an ASCII character, which the loop above has
    // found not to be white space.
    if (end == begin || static_cast<unsigned char>(text[end - 1]) < 0x80) return text.substr(begin, end - begin);
    // Walk forward remembering where the last non-space ends.
    std::size_t i = begin, last = begin;
    while (i < end) {
        // Reading from the full text can't run past `end`: whatever was cut off there is ASCII,
        // which can't complete a sequence. For "a" followed by U+3000, `last` stays at 1 and the
        // three bytes of the wide space are dropped.
        char32_t c = next_char(text, i);
        if (!is_space(c)) last = i;
    }
    return text.substr(begin, last - begin);
}

}  // namespace

// Returns a copy, which may outlive the argument, unlike the view from strip_view().
std::string strip(std::string_view text) { return std::string(strip_view(text)); }

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    // next_char() does the advancing. The six bytes of "客厅" count as 2.
    for (std::size_t i = 0; i < text.size(); ++n) next_char(text, i);
    return n;
}

// Walks from the start on each call, as characters differ in length. A NUL character in the text
// gives the same 0 as an index past the end.
char32_t char_at(std::string_view text, std::size_t index) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < text.size(); ++n) {
        char32_t c = next_char(text, i);
        if (n == index) return c;
    }
    return 0;
}

std::optional<Integer> parse_integer_text(std::string_view text, int base) {
    std::string_view v = strip_view(text);
    bool negative = false;
    // The sign comes before the prefix: "-0x1F" in base 16 is -31.
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    if (base == 16 && v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        v.remove_prefix(2);
        if (!v.empty() && v[0] == '_') v.remove_prefix(1);  // "0x_1f"
    }
    // Catches blank text, a lone sign and a bare "0x".
    if (v.empty()) return std::nullopt;
    constexpr Integer kMax = std::numeric_limits<Integer>::max();
    Integer value = 0;
    bool saturated = false;
    // Starting as true makes a leading "_" fail the same test as a doubled one.
    bool last_underscore = true;  // no leading "_"
    for (char c : v) {
        if (c == '_') {
            if (last_underscore) return std::nullopt;
            last_underscore = true;
            continue;
        }
        int d = digit_value(c);
        if (d >= base) return std::nullopt;
        last_underscore = false;
        // Tests before multiplying, as signed overflow is undefined. In base 10,
        // 922337203685477580 can still take a 7, which gives exactly the maximum, but an 8
        // saturates. The loop goes on after that, so that a bad character further along still
        // makes the text invalid.
        if (value > (kMax - d) / base) saturated = true;
        else value = value * base + d;
    }
    // The text ended in "_".
    if (last_underscore) return std::nullopt;
    if (saturated) return negative ? std::numeric_limits<Integer>::min() : kMax;
    // Can't overflow, since the value is at most the maximum and its negative is in range.
    return negative ? -value : value;
}

std::optional<Integer> truncate_number(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double t = std::trunc(value);
    // The limit lies a little below 2^63, about 9.223e18, so the cast further down is defined for
    // whatever passes. Numbers between the two saturate as well.
    if (t >= 9.2e18) return std::numeric_limits<Integer>::max();
    if (t <= -9.2e18) return std::numeric_limits<Integer>::min();
    return static_cast<Integer>(t);
}

// The two kinds differ on fractions: the number 12.7 gives 12, while the text "12.7" gives nothing
// because of its point.
std::optional<Integer> cell_integer(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Number:
            return truncate_number(cell.number);
        case Cell::Kind::Text:
            return parse_integer_text(cell.text, 10);
        default:
            return std::nullopt;
    }
}

std::optional<std::string> integer_part_text(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    double t = std::trunc(value);
    if (t == 0) return std::string("0");  // also -0.5
    if (std::fabs(t) < 9.2e18) {
        // Whole and within a 64-bit integer: its decimal digits are exact.
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(t));
        return std::string(buf, res.ptr);
    }
    // Fixed notation without decimals, so large values show no exponent: 1e19 becomes
    // "10000000000000000000".
    return fmt::format("{:.0f}", t);
}

std::string value_repr(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Empty:
            return "None";
        case Cell::Kind::Text: {
            std::string out = "'";
            for (char c : cell.text) {
                // Quotes and backslashes get a backslash in front, so the closing quote can be
                // told from one in the text.
                if (c == '\'' || c == '\\') out += '\\';
                out += c;
            }
            return out + "'";
        }
        case Cell::Kind::Number:
            break;
    }
    double v = cell.number;
    if (cell.integral) return fmt::format("{:.0f}", v);
    // NaN and infinities have to leave here, as the code below relies on finding an exponent.
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Shortest round-trip digits, laid out fixed for exponents -4..15 and
    // in scientific form otherwise.
    char buf[64];
    // 12.5 arrives as "1.25e+01", which is taken apart into the digits "125" and the exponent 1;
    // the sign is put back at the end.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::size_t e = sci.find('e');
    int exp = std::stoi(sci.substr(e + 1));
    std::string mant = sci.substr(0, e);
    bool negative = mant[0] == '-';
    if (negative) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        // The exponent has at least two digits, as in "1e+16" or "1e-05".
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
    } else if (exp < 0) {
        // 0.00025 has digits "25" and exponent -4, so three zeros go in between.
        out = "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    } else {
        if (digits.size() <= static_cast<std::size_t>(exp) + 1) {
            // The digits end at or before the units place: 300 has digit "3" and exponent 2, so
            // two zeros and ".0" follow.
            out = digits + std::string(static_cast<std::size_t>(exp) + 1 - digits.size(), '0') + ".0";
        } else {
            // The point goes after exp + 1 digits: "125" with exponent 1 gives "12.5".
            out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
        }
    }
    return negative ? "-" + out : out;
}

// Text isn't interpreted, so "0" and a text of blanks are both filled, while the number 0 isn't.
bool is_filled(const Cell& cell) {
    switch (cell.kind) {
        case Cell::Kind::Text:
            return !cell.text.empty();
        case Cell::Kind::Number:
            return cell.number != 0;
        default:
            return false;
    }
}

}  // namespace qz::cmd_info
