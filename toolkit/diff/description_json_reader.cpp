/*
 * Turns the JSON text of a partition table record back into a Description, so that a record can be
 * compared without its bytes. A cheap look at the first non-blank byte tells JSON from other
 * input; the full parse then checks the "kind", copies the fields, and rebuilds each table from
 * its rows. Input that fails those checks ends in InputProblem, while single values of an
 * unsupported type are dropped or shown as "-".
 */
#include "toolkit/diff/description_json_reader.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "toolkit/diff/compare.h"

namespace qz::diff {
namespace {

using describe::Value;
using nlohmann::ordered_json;

constexpr const char* RECORD_KIND = "partition table record";

// Gives nullopt for null, fractions, arrays and objects; the caller decides whether that means no
// field or a "-" cell.
std::optional<Value> value_of(const ordered_json& j) {
    if (j.is_string()) return Value::of(j.get<std::string>());
    if (j.is_boolean()) return Value::yes_no(j.get<bool>());
    if (j.is_number_integer()) return Value::num(j.get<std::int64_t>());
    if (j.is_number_unsigned()) {
        const auto n = j.get<std::uint64_t>();
        return n <= static_cast<std::uint64_t>(INT64_MAX) ? Value::num(static_cast<std::int64_t>(n)) : Value::of(std::to_string(n));
    }
    return std::nullopt;
}

}  // namespace

// Empty or all-blank input gives false, and so does a top-level array, since only an object can be
// a record.
bool looks_like_json(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
        if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
        return b == '{';
    }
    return false;
}

inspect::Description record_from_json(const std::string& name, std::span<const std::uint8_t> bytes,
                                      std::uint64_t& size) {
    // With exceptions turned off, bad syntax yields a discarded value, so the caller sees
    // InputProblem and not the library's own parse error.
    const ordered_json j = ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        throw InputProblem(name + ": neither a kind qzkit writes nor one JSON object");
    const auto kind = j.find("kind");
    // The type test must come before get, which throws the library's type error on a non-string.
    if (kind == j.end() || !kind->is_string() || kind->get<std::string>() != RECORD_KIND)
        throw InputProblem(name + ": the JSON describes no partition table record (its \"kind\" is not \"" +
                           RECORD_KIND + "\")");
    inspect::Description d;
    d.kind = RECORD_KIND;
    size = 0;
    // A missing, negative or non-integer size leaves 0 and is not an error.
    if (const auto s = j.find("size"); s != j.end() && s->is_number_unsigned()) size = s->get<std::uint64_t>();
    if (const auto fields = j.find("fields"); fields != j.end() && fields->is_object())
        for (auto it = fields->begin(); it != fields->end(); ++it)
            if (auto v = value_of(*it)) d.body.field(it.key(), *v);
    if (const auto tables = j.find("tables"); tables != j.end() && tables->is_object())
        for (auto it = tables->begin(); it != tables->end(); ++it) {
            if (!it->is_array()) continue;
            // The columns in the order of the first row; each row's values by column name.
            std::vector<std::string> columns;
            // Rows may have different keys, so the names are gathered over all rows before the
            // table is made: rows with keys x, y and then x, z give columns x, y, z.
            for (const auto& row : *it)
                if (row.is_object())
                    for (auto c = row.begin(); c != row.end(); ++c)
                        if (std::find(columns.begin(), columns.end(), c.key()) == columns.end()) columns.push_back(c.key());
            describe::Table& t = d.body.table(it.key(), columns);
            for (const auto& row : *it) {
                if (!row.is_object()) continue;
                std::vector<Value> cells;
                for (const std::string& c : columns) {
                    const auto cell = row.find(c);
                    auto v = cell == row.end() ? std::nullopt : value_of(*cell);
                    // Every row gets one cell per column, which keeps later cells under their own
                    // heading; in the x, y, z example the first row ends in "-".
                    cells.push_back(v ? *v : Value::of("-"));
                }
                t.row(std::move(cells));
            }
        }
    return d;
}

}  // namespace qz::diff
