// The flash map as one line of text and as an SVG picture.
#include <algorithm>
#include <cstdio>
#include <map>

#include "toolkit/inspect/render.h"

namespace qz::inspect {
namespace {

struct Style {
    char letter;
    const char* colour;
};

Style style_of(const FlashRegion& r) {
    static const std::map<std::string, Style> partitions = {
        {"user_code1", {'U', "#4e79a7"}}, {"user_code2", {'u', "#a0cbe8"}}, {"asr_cmd_model", {'A', "#59a14f"}},
        {"dnn_model", {'D', "#edc948"}},  {"voice", {'V', "#b07aa1"}},      {"user_file", {'F', "#76b7b2"}},
    };
    switch (r.kind) {
        case FlashRegion::Kind::boot: return {'B', "#9c755f"};
        case FlashRegion::Kind::record: return {'T', "#f28e2b"};
        case FlashRegion::Kind::nv: return {'N', "#bab0ac"};
        case FlashRegion::Kind::partition: break;
    }
    auto it = partitions.find(r.name);
    return it != partitions.end() ? it->second : Style{'P', "#ff9da7"};
}

constexpr const char* kOverlapColour = "#e15759";
// The part of a region's space that its content doesn't fill, drawn paler.
constexpr const char* kRoomOpacity = " fill-opacity=\"0.3\"";
// Names on the zoomed strip: dark with a white outline, readable on the full
// colours and on the paler room alike.
constexpr const char* kLabelStyle = " fill=\"#000000\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";

std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string fmt(const char* f, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, a);
    return buf;
}

// The flash cut into regions and the free space between them, in address order.
struct Segment {
    const FlashRegion* region;  // nullptr: free space
    std::uint64_t size;
};

constexpr std::uint64_t SECTOR = 4096;

// Where a region's content ends: a partition's content in whole sectors (the
// rest of its room is free), the boot and record areas whole.
std::uint64_t content_end(const FlashRegion& r) {
    if (r.kind != FlashRegion::Kind::partition) return r.start + r.size;
    return r.start + std::min(r.size, (r.used + SECTOR - 1) / SECTOR * SECTOR);
}

std::vector<Segment> segments(const FlashMap& map) {
    std::vector<Segment> out;
    std::uint64_t cursor = 0;
    for (const FlashRegion& r : map.regions) {
        if (r.start > cursor) out.push_back({nullptr, r.start - cursor});
        const std::uint64_t used_end = content_end(r);
        out.push_back({&r, used_end > cursor ? used_end - std::max(cursor, r.start) : 0});
        cursor = std::max(cursor, used_end);
        const std::uint64_t end = r.start + r.size;
        if (end > cursor) {
            out.push_back({nullptr, end - cursor});
            cursor = end;
        }
    }
    if (map.flash_size > cursor) out.push_back({nullptr, map.flash_size - cursor});
    return out;
}

std::string range_text(std::uint64_t start, std::uint64_t size) {
    return describe::hex_text(start) + "-" + describe::hex_text(start + size);
}

}  // namespace

std::string text_map(const FlashMap& map, int width) {
    const auto segs = segments(map);
    const double flash = static_cast<double>(std::max<std::uint64_t>(map.flash_size, 1));
    std::vector<int> cells;
    for (const Segment& s : segs) {
        int w = static_cast<int>(s.size / flash * width + 0.5);
        cells.push_back(std::max(w, s.region ? 1 : 0));
    }
    // Fit to the width: take from (or give to) the widest segment.
    auto total = [&] {
        int t = 0;
        for (int c : cells) t += c;
        return t;
    };
    while (total() != width && !cells.empty()) {
        auto widest = std::max_element(cells.begin(), cells.end());
        if (total() > width) {
            if (*widest <= 1) break;
            --*widest;
        } else {
            ++*widest;
        }
    }
    std::string line = "|";
    std::string legend;
    std::vector<char> seen;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        char c = '.';
        if (segs[i].region) {
            c = segs[i].region->overlap ? '!' : style_of(*segs[i].region).letter;
            const char letter = style_of(*segs[i].region).letter;
            if (std::find(seen.begin(), seen.end(), letter) == seen.end()) {
                seen.push_back(letter);
                legend += std::string(legend.empty() ? "" : "  ") + letter + " " + segs[i].region->name;
            }
        }
        line += std::string(static_cast<std::size_t>(cells[i]), c);
    }
    line += "|";
    legend += "  . free";
    for (const Segment& s : segs)
        if (s.region && s.region->overlap) {
            legend += "  ! overlap";
            break;
        }
    return "map  " + line + " " + describe::hex_text(0) + ".." + describe::hex_text(map.flash_size) + "\n     " + legend + "\n";
}

std::string render_svg(const FlashMap& map, const std::string& title) {
    const double left = 20, strip_width = 860, strip_top = 50, strip_height = 40;
    const double zoom_top = 140, row_top = 232, row_height = 30;
    const double height = row_top + row_height * static_cast<double>(map.regions.size()) + 30;
    const double flash = static_cast<double>(std::max<std::uint64_t>(map.flash_size, 1));
    std::string o;
    o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"" + fmt("%.0f", height) +
         "\" viewBox=\"0 0 900 " + fmt("%.0f", height) + "\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"12\">\n";
    o += "<rect x=\"0\" y=\"0\" width=\"900\" height=\"" + fmt("%.0f", height) + "\" fill=\"#ffffff\"/>\n";
    o += "<text x=\"20\" y=\"24\" font-size=\"16\" font-weight=\"bold\">" + xml_escape(title) + "</text>\n";
    o += "<text x=\"20\" y=\"42\" fill=\"#555555\">flash " + xml_escape(describe::size_text(map.flash_size)) +
         " to scale; image " + xml_escape(describe::size_text(map.image_size)) + "</text>\n";

    // The strip, to scale; a region narrower than 2 px is drawn 2 px wide.
    o += "<rect x=\"20\" y=\"" + fmt("%.0f", strip_top) + "\" width=\"860\" height=\"40\" fill=\"#f4f4f4\" stroke=\"#999999\"/>\n";
    for (const FlashRegion& r : map.regions) {
        const double x = left + static_cast<double>(r.start) / flash * strip_width;
        const double w = std::max(2.0, static_cast<double>(r.size) / flash * strip_width);
        const double used = std::max(2.0, static_cast<double>(content_end(r) - r.start) / flash * strip_width);
        const bool red = r.overlap;
        const std::string colour = red ? kOverlapColour : style_of(r).colour;
        const std::string title = "<title>" + xml_escape(r.name) + " " + range_text(r.start, r.size) + "</title>";
        o += "<rect x=\"" + fmt("%.2f", x) + "\" y=\"" + fmt("%.0f", strip_top) + "\" width=\"" + fmt("%.2f", std::min(w, left + strip_width - x)) +
             "\" height=\"" + fmt("%.0f", strip_height) + "\" fill=\"" + colour + "\"" + (w > used ? kRoomOpacity : "") +
             " stroke=\"" + (red ? "#b00000" : "#ffffff") + "\" stroke-width=\"0.5\">" + title + "</rect>\n";
        if (w > used)
            o += "<rect x=\"" + fmt("%.2f", x) + "\" y=\"" + fmt("%.0f", strip_top) + "\" width=\"" +
                 fmt("%.2f", std::min(used, left + strip_width - x)) + "\" height=\"" + fmt("%.0f", strip_height) +
                 "\" fill=\"" + colour + "\">" + title + "</rect>\n";
    }
    for (int q = 0; q <= 4; ++q) {
        const double x = left + strip_width * q / 4;
        const char* anchor = q == 0 ? "start" : q == 4 ? "end" : "middle";
        o += "<line x1=\"" + fmt("%.0f", x) + "\" y1=\"90\" x2=\"" + fmt("%.0f", x) + "\" y2=\"96\" stroke=\"#555555\"/>\n";
        o += "<text x=\"" + fmt("%.0f", x) + "\" y=\"108\" text-anchor=\"" + anchor + "\" fill=\"#555555\">" +
             describe::hex_text(static_cast<std::uint64_t>(flash * q / 4)) + "</text>\n";
    }

    // The occupied start of the flash, to a scale of its own, so that small
    // partitions can be read; names inside the regions wide enough for them.
    std::uint64_t zoom_end = 0;
    for (const FlashRegion& r : map.regions)
        if (r.kind != FlashRegion::Kind::nv) zoom_end = std::max(zoom_end, content_end(r));
    const double zoom = static_cast<double>(std::max<std::uint64_t>(zoom_end, 1));
    o += "<text x=\"20\" y=\"" + fmt("%.0f", zoom_top - 8) + "\" fill=\"#555555\">" + describe::hex_text(0) + "-" +
         describe::hex_text(zoom_end) + " to scale (" + xml_escape(describe::size_text(zoom_end)) + ")</text>\n";
    o += "<rect x=\"20\" y=\"" + fmt("%.0f", zoom_top) + "\" width=\"860\" height=\"40\" fill=\"#f4f4f4\" stroke=\"#999999\"/>\n";
    std::string legend;  // the regions named by their letter only
    for (const FlashRegion& r : map.regions) {
        if (r.start >= zoom_end) continue;
        const double x = left + static_cast<double>(r.start) / zoom * strip_width;
        const double w = std::min(std::max(2.0, static_cast<double>(r.size) / zoom * strip_width), left + strip_width - x);
        const double used = std::min(std::max(2.0, static_cast<double>(content_end(r) - r.start) / zoom * strip_width), w);
        const bool red = r.overlap;
        const std::string colour = red ? kOverlapColour : style_of(r).colour;
        o += "<rect x=\"" + fmt("%.2f", x) + "\" y=\"" + fmt("%.0f", zoom_top) + "\" width=\"" + fmt("%.2f", w) +
             "\" height=\"40\" fill=\"" + colour + "\" stroke=\"" + (red ? "#b00000" : "#ffffff") + "\" stroke-width=\"" +
             (red ? "2" : "0.5") + "\"" + (red ? " fill-opacity=\"0.7\"" : w > used ? kRoomOpacity : "") + "/>\n";
        if (!red && w > used)
            o += "<rect x=\"" + fmt("%.2f", x) + "\" y=\"" + fmt("%.0f", zoom_top) + "\" width=\"" + fmt("%.2f", used) +
                 "\" height=\"40\" fill=\"" + colour + "\"/>\n";
        const double label = 7.0 * static_cast<double>(r.name.size()) + 6;
        if (w >= label) {
            o += "<text x=\"" + fmt("%.2f", x + w / 2) + "\" y=\"" + fmt("%.0f", zoom_top + 25) +
                 "\" text-anchor=\"middle\"" + kLabelStyle + ">" + xml_escape(r.name) + "</text>\n";
        } else if (w >= 12) {
            const std::string letter(1, style_of(r).letter);
            o += "<text x=\"" + fmt("%.2f", x + w / 2) + "\" y=\"" + fmt("%.0f", zoom_top + 25) +
                 "\" text-anchor=\"middle\"" + kLabelStyle + ">" + letter + "</text>\n";
            const std::string entry = letter + " " + r.name;
            if (legend.find(entry) == std::string::npos) legend += (legend.empty() ? "" : ", ") + entry;
        }
    }
    if (!legend.empty())
        o += "<text x=\"20\" y=\"" + fmt("%.0f", zoom_top + 40 + 16) + "\" fill=\"#555555\">" + xml_escape(legend) +
             "</text>\n";

    // One row per region, readable whatever its size.
    o += "<text x=\"20\" y=\"" + fmt("%.0f", row_top - 8) + "\" font-weight=\"bold\">region</text>";
    o += "<text x=\"170\" y=\"" + fmt("%.0f", row_top - 8) + "\" font-weight=\"bold\">address</text>";
    o += "<text x=\"360\" y=\"" + fmt("%.0f", row_top - 8) + "\" font-weight=\"bold\">space</text>";
    o += "<text x=\"520\" y=\"" + fmt("%.0f", row_top - 8) + "\" font-weight=\"bold\">content (fill of its space)</text>\n";
    double y = row_top;
    for (const FlashRegion& r : map.regions) {
        const bool red = r.overlap;
        const std::string colour = red ? kOverlapColour : style_of(r).colour;
        // Nothing of it in the file (the NV area of an image, a partition beyond
        // the end of the start of a flash): no content to measure.
        const bool absent = r.start >= map.image_size && r.size > 0;
        const double used =
            r.size && !absent ? std::min(1.0, static_cast<double>(r.used) / static_cast<double>(r.size)) : 0.0;
        o += "<g>\n";
        o += "<rect x=\"20\" y=\"" + fmt("%.0f", y + 4) + "\" width=\"16\" height=\"16\" fill=\"" + colour + "\"" +
             (red ? " stroke=\"#b00000\" stroke-width=\"2\"" : "") + "/>\n";
        o += "<text x=\"44\" y=\"" + fmt("%.0f", y + 17) + "\"" + (red || r.bad ? " fill=\"#b00000\"" : "") + ">" +
             xml_escape(r.name) + "</text>\n";
        o += "<text x=\"170\" y=\"" + fmt("%.0f", y + 17) + "\">" + range_text(r.start, r.size) + "</text>\n";
        o += "<text x=\"360\" y=\"" + fmt("%.0f", y + 17) + "\">" + xml_escape(describe::size_text(r.size)) + "</text>\n";
        o += "<rect x=\"520\" y=\"" + fmt("%.0f", y + 5) + "\" width=\"160\" height=\"14\" fill=\"#f4f4f4\" stroke=\"#999999\"/>\n";
        o += "<rect x=\"520\" y=\"" + fmt("%.0f", y + 5) + "\" width=\"" + fmt("%.2f", 160 * used) +
             "\" height=\"14\" fill=\"" + colour + "\"/>\n";
        std::string note =
            absent ? std::string("not in this file") : describe::size_text(r.used) + " (" + fmt("%.1f", 100 * used) + "%)";
        if (red) note += " OVERLAP";
        else if (r.bad) note += " check failed";
        o += "<text x=\"690\" y=\"" + fmt("%.0f", y + 17) + "\"" + (red || r.bad ? " fill=\"#b00000\"" : "") + ">" +
             xml_escape(note) + "</text>\n";
        o += "</g>\n";
        y += row_height;
    }
    o += "</svg>\n";
    return o;
}

}  // namespace qz::inspect
