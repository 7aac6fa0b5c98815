/*
 * Builds the JSON form of a description by plain recursion. description_json writes the file-level
 * keys and copies in what section_json made of the body, while section_json calls itself for
 * nested sections and value_json for field values and table cells. ordered_json keeps keys in the
 * order they were inserted, so the order of the assignments is the order of the output.
 */
#include "common/description_json.h"

namespace qz::describe {

using nlohmann::ordered_json;

ordered_json value_json(const Value& v) {
    switch (v.kind) {
        case Kind::text: return v.text;
        case Kind::flag: return v.number != 0;
        default: return v.number;
    }
}

ordered_json section_json(const Section& s) {
    ordered_json out = ordered_json::object();
    if (!s.name.empty()) out["name"] = s.name;
    ordered_json fields = ordered_json::object();
    for (const auto& f : s.fields) fields[f.name] = value_json(f.value);
    out["fields"] = fields;
    ordered_json tables = ordered_json::object();
    for (const auto& t : s.tables) {
        ordered_json rows = ordered_json::array();
        for (const auto& r : t.rows) {
            ordered_json row = ordered_json::object();
            // A row shorter than the column list lacks the trailing keys; cells beyond the last
            // column are dropped.
            for (std::size_t c = 0; c < t.columns.size() && c < r.size(); ++c) row[t.columns[c]] = value_json(r[c]);
            rows.push_back(row);
        }
        tables[t.name] = rows;
    }
    out["tables"] = tables;
    ordered_json checks = ordered_json::array();
    for (const auto& c : s.checks) checks.push_back({{"name", c.name}, {"ok", c.ok}, {"detail", c.detail}});
    out["checks"] = checks;
    ordered_json sections = ordered_json::array();
    for (const auto& sub : s.sections) sections.push_back(section_json(sub));
    out["sections"] = sections;
    return out;
}

ordered_json description_json(const std::string& file, const std::string& kind, std::uint64_t size,
                              const Section& body) {
    ordered_json out = ordered_json::object();
    out["file"] = file;
    out["kind"] = kind;
    out["size"] = size;
    out["ok"] = body.passed();
    const ordered_json b = section_json(body);
    // The body's keys follow "ok", and none of them is named like the four above, so nothing is
    // overwritten.
    for (auto it = b.begin(); it != b.end(); ++it) out[it.key()] = *it;
    return out;
}

// Without the replace handler, dump throws on bytes that aren't UTF-8.
std::string dump_line(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

}  // namespace qz::describe
