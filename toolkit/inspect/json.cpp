#include "common/description_json.h"
#include "toolkit/inspect/render.h"

namespace qz::inspect {

std::string to_json(const std::string& path, std::uint64_t size, const Description& d) {
    nlohmann::ordered_json out = describe::description_json(path, d.kind, size, d.body);
    if (d.map) {
        nlohmann::ordered_json regions = nlohmann::ordered_json::array();
        for (const auto& r : d.map->regions)
            regions.push_back({{"name", r.name}, {"start", r.start}, {"size", r.size}, {"used", r.used},
                               {"overlap", r.overlap}, {"ok", !r.bad}});
        out["map"] = {{"flash_size", d.map->flash_size}, {"regions", regions}};
    }
    return describe::dump_line(out);
}

}  // namespace qz::inspect
