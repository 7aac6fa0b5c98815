#include "toolkit/inspect/inspect_bytes.h"

#include "toolkit/inspect/registry.h"
#include "toolkit/inspect/render.h"

namespace qz::inspect {
namespace {

std::size_t count_checks(const describe::Section& s) {
    std::size_t n = s.checks.size();
    for (const auto& sub : s.sections) n += count_checks(sub);
    return n;
}

std::string text_form(const std::string& path, std::uint64_t size, const Description& d) {
    std::string out = path + ": " + d.kind + ", " + std::to_string(size) + " bytes\n";
    out += describe::render_text(d.body, 2);
    if (d.map) {
        const std::string map = text_map(*d.map);
        std::string::size_type at = 0;
        while (at < map.size()) {  // indent both lines
            const auto nl = map.find('\n', at);
            out += "  " + map.substr(at, nl - at) + "\n";
            at = nl == std::string::npos ? map.size() : nl + 1;
        }
    }
    const auto failures = d.body.failures();
    const std::size_t checks = count_checks(d.body);
    if (failures.empty()) {
        out += "  result: ok, all " + std::to_string(checks) + " checks passed\n";
    } else {
        out += "  result: FAIL, " + std::to_string(failures.size()) + " of " + std::to_string(checks) +
               " checks failed:\n";
        for (const auto& f : failures) out += "    " + f + "\n";
    }
    return out;
}

}  // namespace

Report inspect_bytes(const std::string& path, std::span<const std::uint8_t> bytes,
                     std::span<const Decoder> decoders, const ReportOptions& options) {
    const Description d = recognise(bytes, decoders);
    Report r;
    r.ok = d.body.passed();
    r.output = options.json ? to_json(path, bytes.size(), d) + "\n" : text_form(path, bytes.size(), d);
    if (options.picture && d.map) r.svg = render_svg(*d.map, path + ": " + d.kind);
    return r;
}

}  // namespace qz::inspect
