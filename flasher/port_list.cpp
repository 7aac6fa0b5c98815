/*
 * Turns port records into text, matches pinned arguments against them and orders port names,
 * working only on what callers pass in. pinned_forms writes the same prefixes that is_pinned_port
 * tests and resolve_pinned_port strips, so either printed form can be given back as an argument.
 * Resolving expects an argument that is_pinned_port accepts.
 */
#include "flasher/port_list.h"

#include <cctype>

namespace qz::flash {

std::string format_port_line(const PortInfo& p) {
    std::string line = p.port;
    auto add = [&line](const std::string& label, const std::string& value) {
        if (value.empty()) return;
        line += "  ";
        line += label;
        line += value;
    };
    add("driver ", p.driver);
    add("usb ", p.usb_id);
    add("", p.manufacturer);
    add("", p.product);
    add("serial ", p.serial);
    add("", p.stable_name);
    return line;
}

std::string pinned_forms(const PortInfo& p) {
    std::string forms;
    if (!p.serial.empty()) forms += std::string(PIN_BY_SERIAL) + p.serial;
    if (!p.location.empty()) forms += (forms.empty() ? "" : "  ") + std::string(PIN_BY_LOCATION) + p.location;
    return forms;
}

bool is_pinned_port(std::string_view argument) {
    return argument.substr(0, PIN_BY_SERIAL.size()) == PIN_BY_SERIAL ||
           argument.substr(0, PIN_BY_LOCATION.size()) == PIN_BY_LOCATION;
}

std::string resolve_pinned_port(const std::vector<PortInfo>& ports, std::string_view argument) {
    const bool by_serial = argument.substr(0, PIN_BY_SERIAL.size()) == PIN_BY_SERIAL;
    // Without the serial prefix the argument is taken as a location, and substr throws if it is
    // shorter than that prefix.
    const std::string_view wanted = argument.substr(by_serial ? PIN_BY_SERIAL.size() : PIN_BY_LOCATION.size());
    std::string found;
    // An empty value would otherwise match a port whose serial or location is unknown.
    if (wanted.empty()) return found;
    for (const PortInfo& p : ports) {
        if ((by_serial ? p.serial : p.location) != wanted) continue;
        if (!found.empty()) return {};
        found = p.port;
    }
    return found;
}

bool port_name_less(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            const std::size_t za = na.find_first_not_of('0'), zb = nb.find_first_not_of('0');
            const std::string ta = za == std::string::npos ? "" : na.substr(za);
            const std::string tb = zb == std::string::npos ? "" : nb.substr(zb);
            // With leading zeros gone, the longer digit run is the larger number: "2" sorts before
            // "10". Comparing text avoids overflow on long runs; "COM03" and "COM3" rank equal.
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one name is used up here, so a name that is a prefix of the other sorts first.
    return a.size() - i < b.size() - j;
}

}  // namespace qz::flash
