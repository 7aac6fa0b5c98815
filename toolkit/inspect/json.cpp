#include <nlohmann/json.hpp>

#include "toolkit/inspect/render.h"

namespace qz::inspect {
namespace {

using nlohmann::ordered_json;

ordered_json value_json(const describe::Value& v) {
    switch (v.kind) {
        case describe::Kind::text: return v.text;
        case describe::Kind::flag: return v.number != 0;
        default: return v.number;
    }
}

ordered_json section_json(const describe::Section& s) {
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

}  // namespace

std::string to_json(const std::string& path, std::uint64_t size, const Description& d) {
    ordered_json out = ordered_json::object();
    out["file"] = path;
    out["kind"] = d.kind;
    out["size"] = size;
    out["ok"] = d.body.passed();
    const ordered_json body = section_json(d.body);
    for (auto it = body.begin(); it != body.end(); ++it) out[it.key()] = *it;
    if (d.map) {
        ordered_json regions = ordered_json::array();
        for (const auto& r : d.map->regions)
            regions.push_back({{"name", r.name}, {"start", r.start}, {"size", r.size}, {"used", r.used},
                               {"overlap", r.overlap}, {"ok", !r.bad}});
        out["map"] = {{"flash_size", d.map->flash_size}, {"regions", regions}};
    }
    // Text from a file (names, words) need not be UTF-8: replace what isn't.
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace qz::inspect
