/*
 * Walks the text once, cutting off a line at a time, and hands each name and value to the callback
 * together with the section in force. A malformed line is skipped and only the first one's number
 * is remembered.
 */
#include "toolkit/firmware/ini_text.h"

namespace qz::firmware {
namespace {

// The C locale's white space.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Section names are kept to 49 bytes.
constexpr std::size_t kMaxSection = 49;

}  // namespace

int parse_ini(std::string_view text, const IniEntry& entry) {
    std::string section;
    int error = 0;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // A line ends at a NUL byte, as it does for the C string functions.
        line = line.substr(0, line.find('\0'));
        // Dropped before the line is looked at; otherwise a "[section]" on the first line wouldn't
        // begin with "[" and would be misread.
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                if (!error) error = number;
                continue;
            }
            // For "[boot]" the bracket is at 5, so 4 characters are taken from position 1.
            section = std::string(line.substr(1, std::min(close - 1, kMaxSection)));
            continue;
        }
        // The first of either sign splits the line: "a = b:c" gives "a" and "b:c".
        const std::size_t separator = line.find_first_of("=:");
        if (separator == std::string_view::npos) {
            if (!error) error = number;
            continue;
        }
        entry(section, std::string(trim(line.substr(0, separator))), std::string(trim(line.substr(separator + 1))));
    }
    return error;
}

}  // namespace qz::firmware
