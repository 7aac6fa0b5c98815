/*
 * Runs a table of names through parse_numbered_name: a bracketed run of one to five digits at the
 * very start gives the id, and what follows the first closing bracket is the rest, so "[1]]" gives
 * 1 and "]".
 */
#include "common/numbered_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qz {
namespace {

TEST(NumberedName, SelectsOneToFiveDigitsInBrackets) {
    struct Case {
        std::string name;
        std::optional<std::uint32_t> id;
        std::string rest = "";
    };
    const Case cases[] = {
        {"[0]", 0},          {"[00042]x.bin", 42, "x.bin"}, {"[7]a b", 7, "a b"}, {"[99999]", 99999},
        {"[1]]", 1, "]"},    {"[123456]x", {}},             {"x[1]", {}},         {"[1a]", {}},
        {"[ 1]", {}},        {"[]", {}},                    {"[12", {}},          {"", {}},
        {"[-1]", {}},        {"(1)", {}},
    };
    for (const Case& c : cases) {
        auto parsed = parse_numbered_name(c.name);
        // Ends the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(parsed.has_value(), c.id.has_value()) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->id, *c.id) << c.name;
        EXPECT_EQ(parsed->rest, c.rest) << c.name;
    }
}

}  // namespace
}  // namespace qz
