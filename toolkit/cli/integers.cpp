/*
 * Turns signed number texts into 128-bit integers and such integers back into plain decimal text.
 * Both parsers strip one optional sign, read the rest as bare digits of a chosen base and put the
 * sign back last. A text that doesn't match as a whole gives an empty result.
 */
#include "toolkit/cli/integers.h"

#include <algorithm>
#include <limits>

namespace qz::cli {
namespace {

constexpr Int kMax = std::numeric_limits<Int>::max() / 2;

std::optional<Int> parse_digits(std::string_view digits, unsigned base) {
    // Turns down a lone sign or a bare prefix, such as "+" or "0x".
    if (digits.empty()) return std::nullopt;
    Int value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
        // Letters up to f are read in every base, so this is what refuses "1a" in decimal.
        if (d >= base) return std::nullopt;
        if (value < kMax) value = value * base + d;  // saturate beyond kMax
    }
    return value;
}

// Splits an optional sign off the front.
bool split_sign(std::string_view& text) {
    // Takes one sign at most: of "+-5" the "-5" is left, and its "-" is then no digit.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    return negative;
}

}  // namespace

std::optional<Int> parse_decimal_integer(std::string_view text) {
    bool negative = split_sign(text);
    auto value = parse_digits(text, 10);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<Int> parse_sized_integer(std::string_view text) {
    bool negative = split_sign(text);
    std::optional<Int> value;
    if (text.size() >= 2 && text[0] == '0' && text[1] != '\0' &&
        (text[1] == 'x' || text[1] == 'X' || text[1] == 'o' || text[1] == 'O' || text[1] == 'b' || text[1] == 'B')) {
        // Setting bit 0x20 lowers an ASCII letter, so "-0X1F" gets base 16 and ends as -31.
        char p = static_cast<char>(text[1] | 0x20);
        unsigned base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
        value = parse_digits(text.substr(2), base);
    } else {
        // Decimal: no leading zero unless the number is zero itself ("0", "00").
        if (text.size() > 1 && text[0] == '0' && text.find_first_not_of('0') != std::string_view::npos)
            return std::nullopt;
        value = parse_digits(text, 10);
    }
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::string decimal_text(Int value) {
    if (value == 0) return "0";
    bool negative = value < 0;
    std::string digits;
    // Work on the negative side so the most negative value needs no special case.
    Int v = negative ? value : -value;
    while (v != 0) {
        // v is zero or negative here: for -507, v % 10 is -7, which gives '7'. The digits come
        // lowest first and are reversed below.
        digits += static_cast<char>('0' - static_cast<int>(v % 10));
        v /= 10;
    }
    if (negative) digits += '-';
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace qz::cli
