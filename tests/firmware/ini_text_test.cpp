/*
 * Checks parse_ini on text in memory: a callback collects each entry as one joined string, and the
 * return value gives the number of the first bad line. The table of cases covers separators,
 * comments, sections and malformed lines, and a second test covers very long names and values.
 */
#include "toolkit/firmware/ini_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    std::vector<std::string> entries;  // "section|name|value"
    int error = 0;
};

Parsed parse(std::string_view text) {
    Parsed parsed;
    // Parsing goes on after a bad line, so entries and error can both be filled by one call.
    parsed.error = qz::firmware::parse_ini(text, [&](const std::string& s, const std::string& n, const std::string& v) {
        parsed.entries.push_back(s + "|" + n + "|" + v);
    });
    return parsed;
}

TEST(IniText, LinesSectionsAndSeparators) {
    struct Case {
        // A view with an explicit length can carry a NUL byte; built from a plain literal it would
        // end there and the case would test nothing.
        std::string_view text;
        std::vector<std::string> entries;
        int error;
    };
    const std::vector<Case> cases = {
        {"[A]\nk = v\n", {"A|k|v"}, 0},
        {"\xEF\xBB\xBF[A]\r\nk=v\r\n", {"A|k|v"}, 0},                       // byte-order mark, CRLF
        {"[A]\n  key name  :  a = b  \n", {"A|key name|a = b"}, 0},          // first of "=" or ":" splits
        {"[A]\n; comment = 1\n# comment = 2\n\n\t\nk = v ; not a comment\n", {"A|k|v ; not a comment"}, 0},
        {"[ A ] trailing\nk = \n", {" A |k|"}, 0},                           // section names as written
        {"k = before any section\n[B]\nk = 2\n", {"|k|before any section", "B|k|2"}, 0},
        {"[A\nk = 1\nno separator\nj = 2\n", {"|k|1", "|j|2"}, 1},            // first bad line, the rest still read
        {"[A]\nk = 1\nno separator\n[B\n", {"A|k|1"}, 3},
        {std::string_view("[A]\nk = v\0w\n", 11), {"A|k|v"}, 0},               // a line ends at a NUL byte
        {"[A]\nk = last line without a line end", {"A|k|last line without a line end"}, 0},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.text);
        EXPECT_EQ(parsed.entries, c.entries) << c.text;
        EXPECT_EQ(parsed.error, c.error) << c.text;
    }
}

TEST(IniText, LongSectionNamesAreCutLongValuesAreNot) {
    const std::string value(100000, 'x');
    const Parsed parsed = parse("[" + std::string(60, 's') + "]\nk = " + value + "\n");
    ASSERT_EQ(parsed.entries.size(), 1u);
    // Of the 60 letters 49 are kept, while the value comes through whole.
    EXPECT_EQ(parsed.entries[0], std::string(49, 's') + "|k|" + value);
}

}  // namespace
