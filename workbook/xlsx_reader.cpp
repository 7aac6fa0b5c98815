/*
 * Turns a zip archive of spreadsheet XML into a Workbook of plain cell grids. read_xlsx_bytes
 * wraps the archive in a Package, follows relationships from the package root to the workbook
 * part, loads the shared strings, then runs a fresh SheetReader for each listed sheet. The strings
 * must be loaded before the sheets, because cells refer to them by position. SheetReader first
 * gathers the non-empty cells with their positions and then copies them into a dense grid, drawing
 * on one cell budget that all sheets share. Problems in the content are thrown through fail() as a
 * WorkbookError that starts with the workbook's name.
 */
#include "workbook/xlsx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>

#include "common/input_file.h"
#include "workbook/formula_shift.h"

namespace qz::workbook {
namespace {

// Limits that keep a hostile file from exhausting memory.
constexpr std::uint64_t kMaxPartBytes = 256ull << 20;  // one decompressed XML part
// Counts the full rows-by-columns rectangle of each sheet, not just its filled cells; the total is
// 4,194,304.
constexpr std::uint64_t kMaxCells = 4ull << 20;        // cells laid out over the whole workbook
constexpr std::uint32_t kMaxRow = 1048576;             // the format's own limits
// Column 16384 is "XFD": 24 * 676 + 6 * 26 + 4.
constexpr std::uint32_t kMaxCol = 16384;

// Whitespace-only text is kept when it is the sole child of its element, so <t> </t> still yields
// a space, while indentation between elements is dropped.
constexpr unsigned kXmlOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// Being [[noreturn]], it may end a function that returns a value, as cell_value does.
[[noreturn]] void fail(const std::string& name, const std::string& what) { throw WorkbookError(name + ": " + what); }

// Only ASCII letters change, whatever the locale; other bytes pass through, so UTF-8 names stay
// intact.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Element and attribute names without their namespace prefix ("x:row" -> "row").
std::string_view local_name(const char* name) {
    // The result is a view into the caller's string and is valid only as long as that string.
    std::string_view n(name);
    auto colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool is(const pugi::xml_node& node, std::string_view local) {
    return node.type() == pugi::node_element && local_name(node.name()) == local;
}

// Looks at direct children only and returns the first match. With no match it returns a null node,
// whose children, text and attributes are empty, so calls can be chained without a check in
// between.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view local) {
    for (auto c : parent.children())
        if (is(c, local)) return c;
    return {};
}

// The attribute with this local name; `prefixed` asks for one in a namespace
// (r:id), since a plain "id" may exist beside it.
pugi::xml_attribute attribute(const pugi::xml_node& node, std::string_view local, bool prefixed = false) {
    for (auto a : node.attributes()) {
        std::string_view full(a.name());
        if (local_name(a.name()) != local) continue;
        // The match is strict both ways: with `prefixed` set, "id" is passed over and "r:id"
        // taken; without it, "r:id" is passed over. Which prefix it is doesn't matter.
        if (prefixed != (full.find(':') != std::string_view::npos)) continue;
        return a;
    }
    // A null attribute tests false and its value() is "", which callers use as the default.
    return {};
}

// The character data directly inside an element (text and CDATA pieces).
std::string text_of(const pugi::xml_node& node) {
    std::string out;
    for (auto c : node.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    return out;
}

// String item content (<si> or <is>): its own <t>, then the <t> of each rich
// run <r>; phonetic runs <rPh> and properties are not part of the value.
std::string string_item(const pugi::xml_node& item) {
    // <si><r><t>ab</t></r><r><t>c</t></r></si> gives "abc".
    std::string out;
    for (auto c : item.children()) {
        if (is(c, "t")) {
            out += text_of(c);
        } else if (is(c, "r")) {
            for (auto t : c.children())
                if (is(t, "t")) out += text_of(t);
        }
    }
    return out;
}

// ---- the zip container -----------------------------------------------------

class Package {
public:
    // The archive reads straight from `bytes` (the 0 argument means libzip won't free them), so
    // the memory must outlive this object. After the archive opens, the entry names are indexed
    // once for has() and read().
    Package(std::span<const std::uint8_t> bytes, std::string name) : name_(std::move(name)) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) {
            zip_error_fini(&error);
            fail(name_, "can't be read as a zip archive");
        }
        // On success the archive takes over `source`; on failure it still belongs to the caller
        // and is freed below.
        archive_.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
        if (!archive_) {
            zip_source_free(source);
            // Copied into a string first, because zip_error_fini releases what the message may
            // point to.
            std::string why = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail(name_, "not an .xlsx workbook (" + why + ")");
        }
        zip_error_fini(&error);
        zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
        if (n <= 0) fail(name_, "not an .xlsx workbook (an empty archive)");
        for (zip_int64_t i = 0; i < n; ++i) {
            // The raw flag returns the stored name bytes without any character set conversion.
            const char* entry = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
            if (!entry) continue;
            // "XL\Workbook.xml" is filed as "xl/workbook.xml". The entry is later opened by its
            // number, so the original spelling isn't needed again.
            std::string key = lower(entry);
            std::replace(key.begin(), key.end(), '\\', '/');
            index_.emplace(std::move(key), static_cast<zip_uint64_t>(i));  // first of duplicates wins
        }
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const std::string& name() const { return name_; }

    // Only case is normalized here, so `part` must use forward slashes and have no leading one,
    // the form resolve() produces.
    bool has(const std::string& part) const { return index_.count(lower(part)) != 0; }

    // A part's bytes; part names are matched without regard to case.
    std::string read(const std::string& part) const {
        auto it = index_.find(lower(part));
        if (it == index_.end()) fail(name_, "part \"" + part + "\" is missing");
        zip_file_t* file = zip_fopen_index(archive_.get(), it->second, 0);
        if (!file) fail(name_, "part \"" + part + "\" can't be opened (" + zip_strerror(archive_.get()) + ")");
        // Closes the entry on the exits by exception below as well as on return.
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
        std::string out;
        char buffer[65536];
        for (;;) {
            zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
            if (got < 0) fail(name_, "part \"" + part + "\" is corrupted (" + zip_file_strerror(file) + ")");
            if (got == 0) break;
            // Checked against the bytes really decompressed, before they are appended, so a wrong
            // size in the archive's directory can't get past the limit.
            if (out.size() + static_cast<std::uint64_t>(got) > kMaxPartBytes)
                fail(name_, "part \"" + part + "\" is too large");
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // Reads and parses an XML part. The document keeps its own copy of the text.
    pugi::xml_document xml(const std::string& part) const {
        std::string bytes = read(part);
        pugi::xml_document doc;
        // The encoding is detected from the data, so UTF-16 parts work as well as UTF-8.
        auto result = doc.load_buffer(bytes.data(), bytes.size(), kXmlOptions, pugi::encoding_auto);
        if (!result) fail(name_, "part \"" + part + "\" is not well-formed XML (" + result.description() + ")");
        return doc;
    }

private:
    std::string name_;
    // zip_discard closes the archive without trying to write anything back.
    struct Discard {
        void operator()(zip_t* z) const { zip_discard(z); }
    };
    std::unique_ptr<zip_t, Discard> archive_;  // member: released also when the constructor throws
    // Lower-case part name with forward slashes, mapped to the entry's number in the archive.
    std::unordered_map<std::string, zip_uint64_t> index_;
};

// ---- part names and relationships -------------------------------------------

// Folder of a part name ("xl/workbook.xml" -> "xl/").
std::string folder_of(const std::string& part) {
    // The trailing slash is kept so that a name can be appended directly; a part at the root gives
    // "".
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// Resolves a relationship target against the folder of its source part:
// "/xl/worksheets/sheet1.xml" is absolute, "worksheets/sheet1.xml" and
// "../xl/x.xml" are relative.
std::string resolve(const std::string& source_folder, std::string target) {
    // From folder "xl/", the target "../xl/x.xml" joins to "xl/../xl/x.xml"; ".." removes the
    // first "xl", which leaves "xl/x.xml".
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string joined = (!target.empty() && target[0] == '/') ? target.substr(1) : source_folder + target;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        std::size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string seg = joined.substr(start, end - start);
        if (seg == "..") {
            // A ".." at the root is ignored, so the result can't climb out of the package.
            if (!segments.empty()) segments.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

struct Relationship {
    std::string type;    // last component of the type URI ("worksheet")
    std::string target;  // resolved part name
};

// Relationships of `part`, keyed by id; none when the part has no .rels.
std::map<std::string, Relationship> relationships(const Package& pkg, const std::string& part) {
    // "xl/workbook.xml" leads to "xl/_rels/workbook.xml.rels", and the empty name leads to
    // "_rels/.rels", the relationships of the package itself.
    std::string folder = folder_of(part);
    std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    std::map<std::string, Relationship> out;
    if (!pkg.has(rels)) return out;
    auto doc = pkg.xml(rels);
    auto root = doc.document_element();
    for (auto rel : root.children()) {
        if (!is(rel, "Relationship")) continue;
        // External targets are addresses outside the archive, not part names. A lookup by such an
        // id finds nothing.
        if (std::string_view(attribute(rel, "TargetMode").value()) == "External") continue;
        std::string type = attribute(rel, "Type").value();
        auto slash = type.rfind('/');
        // Comparing the last component alone lets the transitional and strict forms of the format,
        // whose URIs differ before it, match the same names.
        if (slash != std::string::npos) type = type.substr(slash + 1);
        // If an id occurs twice, emplace keeps the first.
        out.emplace(attribute(rel, "Id").value(), Relationship{type, resolve(folder, attribute(rel, "Target").value())});
    }
    return out;
}

// ---- cell values ------------------------------------------------------------

std::string_view trim(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// A stored number: written without fraction or exponent it is an integer.
std::optional<Cell> parse_number(std::string_view raw) {
    // Underscores are dropped, so "1_000" reads as 1000.
    std::string s;
    for (char c : trim(raw))
        if (c != '_') s += c;
    std::string_view v(s);
    // std::from_chars doesn't accept a leading plus sign, so one is removed here; a second one is
    // refused.
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    if (v.empty() || v[0] == '+') return std::nullopt;
    // Decided by spelling, not value: "5" is an integer, while "5.0" and "5e0" are not.
    bool integral = v.find_first_of(".eE") == std::string_view::npos;
    for (char c : v)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == 'e' || c == 'E' || c == '+'))
            return std::nullopt;  // no "inf", "nan", hexadecimal
    double value = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // The whole text must be used: "1-2" passes the character check but parsing stops after the 1.
    // "1e999" is refused as out of range.
    if (ec != std::errc() || end != v.data() + v.size() || !std::isfinite(value)) return std::nullopt;
    return Cell::make_number(value, integral);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and the leap
    // day falls at the end.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps `yoe` within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: March starts at 0, April at (153 + 2) / 5 = 31, May at (306
    // + 2) / 5 = 61. Adding -3 to the unsigned month wraps around to the right value.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, so
    // that date gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// An ISO 8601 date or date-time (t="d") as a spreadsheet serial number, the
// form dates take in .xls workbooks. A time alone counts from day zero.
std::optional<double> parse_iso_date(std::string_view raw) {
    std::string_view s = trim(raw);
    // Reads exactly `n` digits at `pos`; it returns false on a non-digit or when the text is too
    // short, so callers needn't check the length first.
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        out = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    double days = 0;
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0;
    // A dash in fifth place marks a date; anything else is tried as a time alone.
    if (s.size() >= 10 && s[4] == '-') {
        if (!digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d)) return std::nullopt;
        if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
        // Counting from 1899-12-30 puts 1900-03-01 at 61. Earlier dates then lose one day, so
        // 1900-01-01 is 1, 1900-02-28 is 59, and 60 is left for the day that never was.
        days = static_cast<double>(days_from_civil(y, mo, d) - days_from_civil(1899, 12, 30));
        // The 1900 system counts a 29 February 1900 that never was.
        if (days < 61) days -= 1;
        pos = 10;
        if (pos < s.size() && (s[pos] == 'T' || s[pos] == ' ')) ++pos;
    }
    if (pos < s.size()) {
        int h = 0, mi = 0, sec = 0;
        // Hours and minutes are required and seconds are optional: "18:00" adds 64800 / 86400 =
        // 0.75.
        if (!digits(pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(pos + 3, 2, mi)) return std::nullopt;
        pos += 5;
        double fraction = 0;
        if (pos < s.size() && s[pos] == ':') {
            if (!digits(pos + 1, 2, sec)) return std::nullopt;
            pos += 3;
            if (pos < s.size() && s[pos] == '.') {
                double scale = 0.1;
                ++pos;
                while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
                    fraction += (s[pos] - '0') * scale;
                    scale /= 10;
                    ++pos;
                }
            }
        }
        // The time is kept as written. A numeric offset such as "+02:00" isn't consumed, so the
        // check for leftover text rejects it.
        if (pos < s.size() && s[pos] == 'Z') ++pos;
        // Hour 24 is accepted for midnight at the end of a day, so "24:00" adds a full day; second
        // 60 allows for a leap second.
        if (h > 24 || mi > 59 || sec > 60) return std::nullopt;
        days += (h * 3600 + mi * 60 + sec + fraction) / 86400.0;
    }
    if (pos != s.size() || s.empty()) return std::nullopt;
    return days;
}

// "AB12" -> zero-based (row 11, column 27).
bool parse_reference(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
    std::size_t i = 0;
    std::uint32_t c = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        // Letters act as base-26 digits from 1 to 26: "AB" is 1 * 26 + 2 = 28, column 27 counted
        // from zero.
        c = c * 26 + static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
        if (++i > 3) return false;
    }
    // Both letters and digits are required, so "A" and "12" fail.
    if (i == 0 || i == ref.size()) return false;
    std::uint32_t r = 0;
    for (; i < ref.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return false;
        r = r * 10 + static_cast<std::uint32_t>(ref[i] - '0');
        // Testing after each digit keeps `r` from overflowing on a long run of digits.
        if (r > kMaxRow) return false;
    }
    if (r == 0 || c > kMaxCol) return false;
    // The outputs are written only on success.
    row = r - 1;
    col = c - 1;
    return true;
}

// A non-empty cell with its zero-based position, held until the size of the grid is known.
struct PlacedCell {
    std::uint32_t row, col;
    Cell value;
};

// The first cell seen of a shared formula; its position is the origin from which the others are
// shifted.
struct SharedFormula {
    std::string text;  // with its leading "="
    std::uint32_t row, col;
};

// Reads one sheet. It keeps references to the package, the strings and the budget, so all three
// must outlive it.
class SheetReader {
public:
    SheetReader(const Package& pkg, const std::vector<std::string>& shared_strings, std::uint64_t& cell_budget)
        : pkg_(pkg), strings_(shared_strings), budget_(cell_budget) {}

    Sheet read(const std::string& part, std::string name) {
        Sheet sheet;
        sheet.name = std::move(name);
        // Opens the messages of the checks below, so it has to be set before them.
        where_ = "sheet \"" + sheet.name + "\"";
        // The nodes used below are handles into `doc`, which must stay alive through the loop.
        auto doc = pkg_.xml(part);
        auto data = child(doc.document_element(), "sheetData");  // absent in chart sheets: no cells
        std::vector<PlacedCell> placed;
        std::uint32_t next_row = 0;
        for (auto row : data.children()) {
            if (!is(row, "row")) continue;
            // A row without a number follows the previous one: after row 5 comes row 6.
            std::uint32_t row_index = next_row;
            if (auto r = attribute(row, "r")) {
                std::uint32_t value = 0;
                std::string_view text(r.value());
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > kMaxRow)
                    fail(pkg_.name(), where_ + ": bad row number \"" + std::string(text) + "\"");
                row_index = value - 1;
            }
            // Reached when an unnumbered row follows the last one the format allows.
            if (row_index >= kMaxRow) fail(pkg_.name(), where_ + ": too many rows");
            next_row = row_index + 1;
            std::uint32_t next_col = 0;
            for (auto c : row.children()) {
                if (!is(c, "c")) continue;
                // A cell's own reference overrides both the row and the running column, so "B7"
                // lands in row 7 whichever row element holds it. The next cell without a reference
                // continues in the following column.
                std::uint32_t r = row_index, col = next_col;
                if (auto ref = attribute(c, "r")) {
                    if (!parse_reference(ref.value(), r, col))
                        fail(pkg_.name(), where_ + ": bad cell reference \"" + std::string(ref.value()) + "\"");
                }
                if (col >= kMaxCol) fail(pkg_.name(), where_ + ": too many columns");
                next_col = col + 1;
                Cell value = cell_value(c, r, col);
                // Cells with formatting but no value are left out, so they neither widen the sheet
                // nor count towards the limit.
                if (value.empty()) continue;
                // Needed besides the check in lay_out: many cells repeating one position would
                // fill memory without making the sheet any larger.
                if (placed.size() >= budget_) fail(pkg_.name(), where_ + " holds too many cells");
                placed.push_back({r, col, std::move(value)});
            }
        }
        lay_out(sheet, placed);
        return sheet;
    }

private:
    Cell cell_value(const pugi::xml_node& c, std::uint32_t row, std::uint32_t col) {
        std::string type = attribute(c, "t").value();
        // A formula takes precedence over the type and the stored result, both of which are
        // ignored.
        if (auto f = child(c, "f")) return Cell::make_text(formula(f, row, col));
        auto v = child(c, "v");
        std::string raw = text_of(v);
        auto at = [&] { return where_ + ", cell " + reference(row, col); };
        // Handled before the test for a missing <v>, because inline text normally sits in <is>.
        if (type == "inlineStr") {
            auto is_node = child(c, "is");
            std::string text = is_node ? string_item(is_node) : raw;
            return text.empty() ? Cell() : Cell::make_text(std::move(text));
        }
        if (!v || raw.empty()) return Cell();
        if (type.empty() || type == "n") {
            auto number = parse_number(raw);
            if (!number) fail(pkg_.name(), at() + ": bad number \"" + raw + "\"");
            return *number;
        }
        if (type == "s") {
            auto index = parse_number(raw);
            // The index must be written as an integer and lie inside the table before it is cast,
            // so "3.0" is refused even if entry 3 exists.
            if (!index || !index->integral || index->number < 0 ||
                index->number >= static_cast<double>(strings_.size()))
                fail(pkg_.name(), at() + ": shared string \"" + raw + "\" doesn't exist");
            const std::string& text = strings_[static_cast<std::size_t>(index->number)];
            return text.empty() ? Cell() : Cell::make_text(text);
        }
        // Formula results and error values such as "#DIV/0!" are kept as text.
        if (type == "str" || type == "e") return Cell::make_text(raw);
        if (type == "b") {
            auto flag = parse_number(raw);
            if (!flag || !flag->integral) fail(pkg_.name(), at() + ": bad boolean \"" + raw + "\"");
            return Cell::make_number(flag->number != 0 ? 1 : 0, true);
        }
        if (type == "d") {
            auto serial = parse_iso_date(raw);
            if (!serial) fail(pkg_.name(), at() + ": bad date \"" + raw + "\"");
            // A date without a time is a whole number and is marked as an integer.
            return Cell::make_number(*serial, *serial == std::floor(*serial));
        }
        fail(pkg_.name(), at() + ": unknown cell type \"" + type + "\"");
    }

    // A formula cell gives its formula text. Cells of a shared formula carry
    // the text only in the first cell; the others shift its references.
    std::string formula(const pugi::xml_node& f, std::uint32_t row, std::uint32_t col) {
        // The file stores formulas without their equals sign.
        std::string text = "=" + text_of(f);
        if (std::string_view(attribute(f, "t").value()) != "shared") return text;
        std::string id = attribute(f, "si").value();
        auto it = shared_.find(id);
        // The first text recorded for an id wins, even if a later cell has its own. With the first
        // cell in C2, a cell in C5 is shifted by 3 rows and 0 columns. The signed casts allow
        // negative shifts, for cells above or to the left.
        if (it != shared_.end()) {
            return shift_formula_references(it->second.text, static_cast<std::int64_t>(row) - it->second.row,
                                            static_cast<std::int64_t>(col) - it->second.col);
        }
        // A cell without text isn't recorded, so a later cell that has the text can still become
        // the origin.
        if (text != "=") shared_.emplace(id, SharedFormula{text, row, col});
        return text;
    }

    static std::string reference(std::uint32_t row, std::uint32_t col) {
        std::string letters;
        // The reverse of parse_reference: column 27 starts as 28, gives "B", then 27 / 26 = 1
        // gives "A" in front, hence "AB".
        for (std::uint32_t c = col + 1; c > 0; c = (c - 1) / 26)
            letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
        return letters + std::to_string(row + 1);
    }

    // The extent is the last row and column that hold a value.
    void lay_out(Sheet& sheet, std::vector<PlacedCell>& placed) {
        // In 64 bits because the largest sheet, 2^20 rows by 2^14 columns, has 2^34 cells.
        std::uint64_t rows = 0, cols = 0;
        for (const auto& p : placed) {
            rows = std::max<std::uint64_t>(rows, p.row + 1ull);
            cols = std::max<std::uint64_t>(cols, p.col + 1ull);
        }
        // Tested before the grid is allocated: one value in the far corner of a sheet is enough to
        // ask for a huge rectangle.
        if (rows * cols > budget_)
            fail(pkg_.name(), where_ + " is too large (" + std::to_string(rows) + " rows by " + std::to_string(cols) +
                                  " columns)");
        // Lowers the caller's counter, so later sheets get only what is left.
        budget_ -= rows * cols;
        sheet.rows = static_cast<std::size_t>(rows);
        sheet.cols = static_cast<std::size_t>(cols);
        // Cells are stored row by row. A sheet without values becomes 0 by 0.
        sheet.cells.assign(sheet.rows * sheet.cols, Cell());
        // Where two cells share a position, the later one replaces the earlier. The values are
        // moved out of `placed`.
        for (auto& p : placed) sheet.cells[p.row * sheet.cols + p.col] = std::move(p.value);
    }

    const Package& pkg_;
    const std::vector<std::string>& strings_;
    std::uint64_t& budget_;
    std::string where_;
    // Keyed by the formula's "si" attribute.
    std::map<std::string, SharedFormula> shared_;
};

// The workbook part, as the package relationships name it.
std::string workbook_part(const Package& pkg) {
    // The empty name selects the package's own relationships. They are visited in order of id, and
    // a target that isn't in the archive is passed over.
    for (const auto& [id, rel] : relationships(pkg, "")) {
        (void)id;
        if (rel.type == "officeDocument" && pkg.has(rel.target)) return rel.target;
    }
    // The usual name serves as a fallback; if that part is missing too, reading it reports so.
    return "xl/workbook.xml";
}

}  // namespace

Workbook read_xlsx_bytes(std::span<const std::uint8_t> bytes, const std::string& name) {
    Package pkg(bytes, name);
    const std::string book_part = workbook_part(pkg);
    auto rels = relationships(pkg, book_part);

    std::vector<std::string> shared_strings;
    std::string strings_part;
    for (const auto& [id, rel] : rels) {
        (void)id;
        // If several relationships have this type, the last in order of id is used.
        if (rel.type == "sharedStrings") strings_part = rel.target;
    }
    // Covers workbooks that include the strings part without declaring it. With neither, the table
    // stays empty, and a cell that refers to it is an error.
    if (strings_part.empty() && pkg.has("xl/sharedStrings.xml")) strings_part = "xl/sharedStrings.xml";
    if (!strings_part.empty()) {
        auto doc = pkg.xml(strings_part);
        // Empty items are added too, since leaving one out would shift the index of those after
        // it.
        for (auto si : doc.document_element().children())
            if (is(si, "si")) shared_strings.push_back(string_item(si));
    }

    auto book = pkg.xml(book_part);
    auto sheets = child(book.document_element(), "sheets");
    if (!sheets) fail(name, "the workbook lists no sheets");
    Workbook out;
    std::uint64_t budget = kMaxCells;
    // Sheets come out in the order the workbook part lists them, not in the order of their ids or
    // part names.
    for (auto sheet : sheets.children()) {
        if (!is(sheet, "sheet")) continue;
        std::string sheet_name = attribute(sheet, "name").value();
        // The prefixed attribute is the one that holds the relationship id.
        std::string id = attribute(sheet, "id", true).value();
        auto rel = rels.find(id);
        if (rel == rels.end()) fail(name, "sheet \"" + sheet_name + "\" has no part (relationship \"" + id + "\")");
        SheetReader per_sheet(pkg, shared_strings, budget);  // shared formulas are per sheet
        out.sheets.push_back(per_sheet.read(rel->second.target, sheet_name));
    }
    return out;
}

Workbook read_xlsx(const std::string& path) {
    // The package reads directly from the file's contents, so `file` has to stay open until the
    // call below returns.
    const std::unique_ptr<InputFile> file = open_input_file(path);
    return read_xlsx_bytes(file->contents(), path);
}

}  // namespace qz::workbook
