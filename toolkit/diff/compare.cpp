/*
 * Finds the differences between two recognised files, first in their descriptions and then, where
 * both sides have bytes, in the contents. side_of_bytes() prepares a side, and compare() checks
 * that the two kinds go together, looks up the rules of their family and drives a Differ. The
 * rules say which fields, columns and sections to pass over and how table rows are paired. The
 * Differ's methods append to one shared Comparison, and some read it back: a row's verdict and the
 * final whole-file check depend on whether changes have been recorded, so the order of calls
 * matters.
 */
#include "toolkit/diff/compare.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "toolkit/diff/description_json_reader.h"
#include "toolkit/inspect/registry.h"

namespace qz::diff {
namespace {

using describe::Kind;
using describe::Section;
using describe::Table;
using describe::Value;

// The unit in which compare_blocks() counts differences.
constexpr std::uint64_t SECTOR = 4096;
// These are compared with what family_of() returns, so they must match the decoders' kind text up
// to any " (".
constexpr std::string_view IMAGE = "firmware image";
constexpr std::string_view RECORD = "partition table record";
constexpr std::string_view PROMPT = "MP3 voice prompt";

// How the rows of one table are matched and compared.
struct TableRule {
    // Leaving absent_column or offset empty turns off the step that uses it.
    std::string_view table;
    // At least one is needed, because rows are named by the first.
    std::vector<std::string_view> keys;  // matched by the first key, then by the next among the rows left
    std::string_view label;              // before the key in `where`: "id 2"
    bool rows_alone = false;             // `where` is the row's key alone, not under its section
    std::vector<std::string_view> ignore;   // columns that follow from others (index, offset, room)
    std::vector<std::string_view> content;  // columns that follow the bytes (left out with --only-meta)
    std::string_view moved;                 // a change of this column is a move
    std::string_view absent_column, absent_value;  // a row saying this stands for no entry
    std::string_view offset, size;                 // the row's block of bytes in the file
    bool verdicts = false;                         // every row's verdict goes to Comparison::entries
};

struct Rules {
    std::string_view family;
    std::vector<std::string_view> ignore_fields;   // shown in the heading or following from others
    std::vector<std::string_view> content_fields;  // follow the bytes (left out with --only-meta)
    std::vector<std::string_view> skip_tables;     // following from others
    std::vector<std::string_view> skip_sections;   // compared apart (by prefix)
    // section() goes by these rules, so a table that none of them names isn't compared.
    std::vector<TableRule> tables;
};

// Kept apart from the table because records() needs the same rules for the record inside an image.
// The initialisers go by position, so a field inserted in the middle of Rules or TableRule shifts
// the values here and in rules_table().
const Rules& record_rules() {
    static const Rules r{RECORD,
                         {},
                         {"PartitionTableChecksum", "plain checksum", "status-neutral checksum", "checksum form"},
                         {},
                         {},
                         {{"entries", {"name"}, "", true, {"end", "room", "next", "meaning"}, {"crc"}, "address",
                           "meaning", "empty", "", "", true}}};
    return r;
}

// An image's record and partition sections are passed over here, as records() and regions() deal
// with them. Commands are paired by word and then by ID, so a reworded command that kept its ID
// shows as a changed word, not as one removed and one added.
const std::vector<Rules>& rules_table() {
    static const std::vector<Rules> table = {
        {IMAGE, {"size", "bootloader", "bytes in use"}, {}, {}, {"partition table at", "partitions"}, {}},
        record_rules(),
        {"indexed merge file",
         {"size"},
         {},
         {},
         {},
         {{"entries", {"id"}, "id ", false, {"index", "offset"}, {"prun_table"}, "", "", "", "offset", "size"}}},
        {"group merge file",
         {"size", "data"},
         {},
         {},
         {},
         {{"groups", {"id"}, "group ", true, {"index", "table"}, {}, "", "", "", "", ""},
          {"files", {"id"}, "id ", false, {"index", "offset"}, {}, "", "", "", "offset", "size"}}},
        {"ASR model",
         {"size", "info structure"},
         {"prun_table"},
         {},
         {},
         {{"slots", {"index"}, "slot ", false, {}, {}, "", "", "", "", ""}}},
        {"command-information file",
         {"size", "voice list", "head"},
         {"checksum"},
         {"voices", "directory"},
         {},
         {{"commands", {"word", "ID"}, "", false, {"index", "voice_start", "voice_end"}, {}, "", "", "", "", ""}}},
        {PROMPT, {"size", "audio", "duration"}, {}, {}, {}, {}},
    };
    return table;
}

// The result points into a static table and stays valid. Null means the family has no rules, which
// compare() reports as an InputProblem.
const Rules* rules_of(std::string_view family) {
    for (const Rules& r : rules_table())
        if (r.family == family) return &r;
    return nullptr;
}

bool listed(const std::vector<std::string_view>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool numeric(const Value& v) { return v.kind != Kind::text; }

// Numbers are compared by value whatever form they are shown in. A number against a text is
// settled by the text both would show.
bool same_value(const Value& x, const Value& y) {
    if (numeric(x) && numeric(y)) return x.number == y.number;
    if (!numeric(x) && !numeric(y)) return x.text == y.text;
    return describe::to_text(x) == describe::to_text(y);
}

// A value read back from JSON is a plain number: show it as the other side shows its own.
Value shown_like(Value v, const std::optional<Value>& other) {
    // Works on a copy and leaves the number itself alone, so just the display changes. A flag's
    // form isn't taken over.
    if (other && v.kind == Kind::number && numeric(*other) && other->kind != Kind::flag) {
        v.kind = other->kind;
        v.digits = other->digits;
    }
    return v;
}

// Leaves the display form out of the key, so a number read back from JSON pairs with the same
// number from a decoder.
std::string key_text(const Value& v) { return numeric(v) ? std::to_string(v.number) : v.text; }

// A start at or past the end gives an empty block, and a size that is too large is cut: start 90
// and size 50 in 100 bytes give 10. Taking the minimum with the remainder avoids adding start and
// size, which could overflow.
std::span<const std::uint8_t> clip(std::span<const std::uint8_t> bytes, std::uint64_t start, std::uint64_t size) {
    if (start >= bytes.size()) return {};
    return bytes.subspan(start, std::min<std::uint64_t>(size, bytes.size() - start));
}

// Holds references to both sides, the options and the result, so they must outlive it. Findings
// are added to the result in the order of the calls.
class Differ {
public:
    Differ(const Side& a, const Side& b, const CompareOptions& options, Comparison& out)
        : a_(a), b_(b), options_(options), out_(out) {}

    // A missing value means that side doesn't have the field at all.
    void value_change(const std::string& where, const std::string& what, const std::optional<Value>& x,
                      const std::optional<Value>& y, std::string detail = {}) {
        Change c;
        c.where = where;
        c.what = what;
        if (x) c.a = shown_like(*x, y);
        if (y) c.b = shown_like(*y, x);
        c.detail = std::move(detail);
        out_.changes.push_back(std::move(c));
    }

    void presence(const std::string& where, bool added) {
        Change c;
        c.where = where;
        c.what = added ? "added" : "removed";
        out_.changes.push_back(std::move(c));
    }

    // A side read from JSON has no bytes, and then descriptions alone are compared.
    bool contents_compared() const { return !options_.only_meta && a_.has_bytes && b_.has_bytes; }

    // Compares a block of each file; `address` is the block's start in the first file.
    void blocks(const std::string& where, std::span<const std::uint8_t> x, std::span<const std::uint8_t> y,
                std::uint64_t address, bool flash) {
        // Equal blocks, including two empty ones, add no change.
        auto c = compare_blocks(x, y);
        if (!c) return;
        // `first` counts from the start of the block: a block at 0x2000 that first differs at byte
        // 16 gets address 0x2010.
        c->address = address + c->first;
        c->flash = flash;
        Change ch;
        ch.where = where;
        ch.what = "contents";
        if (flash)
            ch.detail = "first difference at " + describe::hex_text(c->address) + ", " + std::to_string(c->sectors) +
                        " of " + std::to_string(c->sectors_total) + " sectors (4 KiB) differ";
        else
            ch.detail = "first difference at byte " + std::to_string(c->first) + " of " +
                        std::to_string(std::max(x.size(), y.size()));
        ch.contents = c;
        out_.changes.push_back(std::move(ch));
    }

    // The first loop reports changed fields and those missing from the second side. The second
    // loop adds just the fields the first side lacks, so that a changed field isn't reported
    // twice.
    void fields(const Section& x, const Section& y, const Rules& rules, const std::string& where) {
        auto skipped = [&](std::string_view name) {
            return listed(rules.ignore_fields, name) || (options_.only_meta && listed(rules.content_fields, name));
        };
        for (const auto& f : x.fields) {
            if (skipped(f.name)) continue;
            const Value* other = y.find(f.name);
            if (!other) value_change(where, f.name, f.value, std::nullopt);
            else if (!same_value(f.value, *other)) value_change(where, f.name, f.value, *other);
        }
        for (const auto& f : y.fields)
            if (!skipped(f.name) && !x.find(f.name)) value_change(where, f.name, std::nullopt, f.value);
    }

    // Pairs the rows of both tables, then reports removed rows, changed cells and blocks, and
    // added rows in that order. A null table is treated as one without rows, so the other's rows
    // all come out as added or removed.
    void table(const Table* x, const Table* y, const TableRule& rule, const std::string& where) {
        static const Table empty;
        const Table& tx = x ? *x : empty;
        const Table& ty = y ? *y : empty;
        // Columns are found by name in each table, because the two needn't have the same columns
        // or order.
        auto column = [](const Table& t, std::string_view name) -> std::optional<std::size_t> {
            for (std::size_t c = 0; c < t.columns.size(); ++c)
                if (t.columns[c] == name) return c;
            return std::nullopt;
        };
        // Null when the table has no such column or the row is too short to reach it.
        auto cell = [&](const Table& t, std::size_t row, std::string_view name) -> const Value* {
            const auto c = column(t, name);
            return c && *c < t.rows[row].size() ? &t.rows[row][*c] : nullptr;
        };
        auto present = [&](const Table& t, std::size_t row) {
            if (rule.absent_column.empty()) return true;
            const Value* v = cell(t, row, rule.absent_column);
            // A row counts as absent just when the cell is there, is a text and equals the marker;
            // a table without that column keeps its rows.
            return !(v && !numeric(*v) && v->text == rule.absent_value);
        };
        // Row numbers of the original tables, so `match` and `taken` can be indexed by them
        // directly.
        std::vector<std::size_t> rows_x, rows_y;
        for (std::size_t r = 0; r < tx.rows.size(); ++r)
            if (present(tx, r)) rows_x.push_back(r);
        for (std::size_t r = 0; r < ty.rows.size(); ++r)
            if (present(ty, r)) rows_y.push_back(r);

        // Match by each key in turn among the rows still unmatched.
        std::vector<std::optional<std::size_t>> match(tx.rows.size());
        std::vector<bool> taken(ty.rows.size(), false);
        // The keys form the outer loop so that the first key has been tried on all rows before the
        // second gets a turn. Take commands "lock" 1 and "open" 2 against "open" 1 and "shut" 2:
        // the words pair "open" with "open", after which "lock" finds no ID 1 left and is removed.
        // Going row by row, "lock" would have taken the other file's "open" by its ID.
        for (std::string_view key : rule.keys)
            for (std::size_t rx : rows_x) {
                if (match[rx]) continue;
                const Value* kx = cell(tx, rx, key);
                if (!kx) continue;
                for (std::size_t ry : rows_y) {
                    const Value* ky = cell(ty, ry, key);
                    // A row of the second table is used once, so rows with equal keys are paired
                    // in table order.
                    if (taken[ry] || !ky || key_text(*kx) != key_text(*ky)) continue;
                    match[rx] = ry;
                    taken[ry] = true;
                    break;
                }
            }

        // Gives the label and key, such as "id 2", with the section in front unless the rule or an
        // empty `where` leaves it out. A row without a key cell is shown as "?".
        auto row_where = [&](const Table& t, std::size_t row) {
            const Value* k = cell(t, row, rule.keys.front());
            std::string name = std::string(rule.label) + (k ? describe::to_text(*k) : "?");
            return rule.rows_alone || where.empty() ? name : where + ": " + name;
        };
        std::vector<std::pair<std::string, std::string>> verdicts;
        for (std::size_t rx : rows_x) {
            const std::string here = row_where(tx, rx);
            // The row's verdict below depends on whether this count has grown, so whatever makes a
            // row different has to be recorded in `changes`.
            const std::size_t before = out_.changes.size();
            if (!match[rx]) {
                presence(here, false);
                verdicts.emplace_back(here, "removed");
                continue;
            }
            const std::size_t ry = *match[rx];
            for (std::size_t c = 0; c < tx.columns.size(); ++c) {
                const std::string& name = tx.columns[c];
                if (listed(rule.ignore, name) || (options_.only_meta && listed(rule.content, name))) continue;
                const Value* vy = cell(ty, ry, name);
                if (!vy || c >= tx.rows[rx].size()) continue;  // a column only one form of the kind has
                const Value& vx = tx.rows[rx][c];
                if (same_value(vx, *vy)) continue;
                // The column named by the rule, such as a partition's address, is marked as a move
                // next to its two values.
                value_change(here, name, vx, *vy, name == rule.moved ? "moved" : "");
            }
            if (!rule.offset.empty() && contents_compared()) {
                // Each file's own offset and size are used, so an entry that merely lies elsewhere
                // isn't reported for its contents. The check is passed over if one of the four
                // cells is missing or isn't a number.
                const Value *ox = cell(tx, rx, rule.offset), *sx = cell(tx, rx, rule.size);
                const Value *oy = cell(ty, ry, rule.offset), *sy = cell(ty, ry, rule.size);
                if (ox && sx && oy && sy && numeric(*ox) && numeric(*sx) && numeric(*oy) && numeric(*sy))
                    blocks(here, clip(a_.bytes, ox->number, sx->number), clip(b_.bytes, oy->number, sy->number),
                           static_cast<std::uint64_t>(ox->number), false);
            }
            verdicts.emplace_back(here, out_.changes.size() == before ? "same" : "different");
        }
        for (std::size_t ry : rows_y)
            if (!taken[ry]) {
                presence(row_where(ty, ry), true);
                verdicts.emplace_back(row_where(ty, ry), "added");
            }
        if (!rule.verdicts) return;
        // In the order of the table (the record's own order), entries in neither file too.
        for (std::size_t r = 0; r < std::max(tx.rows.size(), ty.rows.size()); ++r) {
            const Table& t = r < tx.rows.size() ? tx : ty;
            const std::string name = row_where(t, r);
            // Looked up by name, so an entry that is empty in the first file and filled in the
            // second is found as "added". A name without a verdict was left out as absent on both
            // sides.
            auto it = std::find_if(verdicts.begin(), verdicts.end(), [&](const auto& v) { return v.first == name; });
            out_.entries.emplace_back(name, it == verdicts.end() ? "empty" : it->second);
        }
    }

    // Compares fields, then the tables that have a rule, then subsections by recursion. The same
    // rules apply at each depth, so a field name to ignore is ignored in nested sections too.
    void section(const Section& x, const Section& y, const Rules& rules, const std::string& where) {
        fields(x, y, rules, where);
        auto find_table = [](const Section& s, std::string_view name) -> const Table* {
            for (const Table& t : s.tables)
                if (t.name == name) return &t;
            return nullptr;
        };
        for (const TableRule& rule : rules.tables) {
            const Table* tx = find_table(x, rule.table);
            const Table* ty = find_table(y, rule.table);
            if (tx || ty) table(tx, ty, rule, where);
        }
        auto skipped = [&](const std::string& name) {
            // Names are tested by their beginning, because some go on with a detail that differs
            // between files, as "partition table at" does.
            for (std::string_view prefix : rules.skip_sections)
                if (name.rfind(prefix, 0) == 0) return true;
            return false;
        };
        auto find_section = [](const Section& s, const std::string& name) -> const Section* {
            for (const Section& sub : s.sections)
                if (sub.name == name) return &sub;
            return nullptr;
        };
        for (const Section& sx : x.sections) {
            if (skipped(sx.name)) continue;
            const Section* sy = find_section(y, sx.name);
            // The subsection's own name becomes the new `where`, not a path through its parents.
            if (sy) section(sx, *sy, rules, sx.name);
            else presence(sx.name, false);
        }
        for (const Section& sy : y.sections)
            if (!skipped(sy.name) && !find_section(x, sy.name)) presence(sy.name, true);
    }

    // An image's or flash's record: its own section, or the whole description of a record file.
    static const Section* record_of(const Side& s) {
        // Null when the description has no record; for an image or flash the first matching
        // section is taken.
        if (family_of(s.description.kind) == RECORD) return &s.description.body;
        for (const Section& sub : s.description.body.sections)
            if (sub.name.rfind("partition table at", 0) == 0) return &sub;
        return nullptr;
    }

    void records() {
        const Section* x = record_of(a_);
        const Section* y = record_of(b_);
        // Names the file without a record, and the first one if both lack it.
        if (!x || !y) throw InputProblem("no partition table record to compare in " + (x ? b_.name : a_.name));
        section(*x, *y, record_rules(), "record");
    }

    // The bytes of every region both images or flashes hold: the boot area,
    // each partition's content (matched by name, wherever it lies), the NV area.
    void regions() {
        // The regions come from the flash map, so both descriptions need one in addition to the
        // bytes.
        if (!contents_compared() || !a_.description.map || !b_.description.map) return;
        for (const inspect::FlashRegion& rx : a_.description.map->regions) {
            // The record is compared field by field in records(), so its bytes aren't reported a
            // second time here.
            if (rx.kind == inspect::FlashRegion::Kind::record) continue;
            for (const inspect::FlashRegion& ry : b_.description.map->regions) {
                if (ry.kind != rx.kind || ry.name != rx.name) continue;
                const bool partition = rx.kind == inspect::FlashRegion::Kind::partition;
                // For a partition just the used bytes count, not the room behind them. The other
                // regions are compared at full size.
                const std::uint64_t nx = partition ? rx.used : rx.size, ny = partition ? ry.used : ry.size;
                // The NV area only when both files hold it (an image ends before it).
                const bool whole = rx.start + nx <= a_.bytes.size() && ry.start + ny <= b_.bytes.size();
                if (rx.kind == inspect::FlashRegion::Kind::nv && !whole) break;
                // The reported address is where the region lies in the first file, even if the
                // second holds it elsewhere.
                blocks(rx.name, clip(a_.bytes, rx.start, nx), clip(b_.bytes, ry.start, ny), rx.start, true);
                break;
            }
        }
    }

    // A prompt's audio: the bytes after the tag.
    void audio() {
        auto start = [](const Side& s) -> std::uint64_t {
            const Value* v = s.description.body.find("tag size");
            // Without a tag size the audio is taken to start at byte 0.
            return v && numeric(*v) ? static_cast<std::uint64_t>(v->number) : 0;
        };
        auto samples = [](const Side& s) {
            const Value* v = s.description.body.find("samples measured");
            return v ? describe::to_text(*v) : std::string("?");
        };
        if (!contents_compared()) return;
        // The size asks for more than is left after the tag, and clip() cuts it to the end of the
        // file.
        const auto x = clip(a_.bytes, start(a_), a_.bytes.size());
        const auto y = clip(b_.bytes, start(b_), b_.bytes.size());
        // The sizes must be compared first: this form of std::equal reads as many bytes from the
        // second block as the first one has.
        const bool same = x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
        // Set for equal audio too, so the result can say that it was compared; it stays unset when
        // contents aren't compared.
        out_.audio = same ? "same, " + samples(a_) + " samples"
                          : "different, " + samples(a_) + " and " + samples(b_) + " samples";
        if (!same) blocks("audio", x, y, start(a_), false);
    }

    void whole_files() {
        // Runs as the last step, since it acts just when nothing else was found. It catches files
        // whose descriptions agree although their bytes don't.
        if (!contents_compared() || !out_.changes.empty()) return;
        blocks("", a_.bytes, b_.bytes, 0, false);
        if (!out_.changes.empty()) out_.changes.back().detail += " (bytes no field above shows)";
    }

private:
    const Side& a_;
    const Side& b_;
    const CompareOptions& options_;
    Comparison& out_;
};

}  // namespace

// Cuts the kind at " (", so that variants of a kind share one family; without that text the whole
// kind is the family. A device flash counts as a firmware image, which lets the two be compared.
std::string family_of(const std::string& kind) {
    if (kind == "device flash") return std::string(IMAGE);
    return kind.substr(0, kind.find(" ("));
}

// Goes through both blocks from their starts, sector by sector, up to the end of the longer one.
// Gives nothing when they are equal in content and length.
std::optional<ContentsChange> compare_blocks(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::uint64_t common = std::min(a.size(), b.size());
    const std::uint64_t total = std::max(a.size(), b.size());
    ContentsChange c;
    // Rounds up, so a partial last sector counts: 5000 bytes make (5000 + 4095) / 4096 = 2.
    c.sectors_total = (total + SECTOR - 1) / SECTOR;
    bool found = false;
    for (std::uint64_t at = 0; at < total; at += SECTOR) {
        const std::uint64_t end = std::min(at + SECTOR, total);
        // How many bytes of this sector both blocks have. With 5000 and 4096 bytes, the second
        // sector has 904 bytes in one and 0 in both.
        const std::uint64_t both = end <= common ? end - at : (at < common ? common - at : 0);
        // A sector that one block doesn't fully have differs by length alone. That test comes
        // first and memcmp() is limited to the shared bytes, so neither block is read past its
        // end.
        const bool differ = both < end - at || std::memcmp(a.data() + at, b.data() + at, both) != 0;
        if (!differ) continue;
        if (!found) {
            // If the shared bytes agree, this stops right behind them, at the first byte that just
            // one block has. For 5000 against 4096 equal bytes that is 4096.
            std::uint64_t i = at;
            while (i < at + both && a[i] == b[i]) ++i;
            c.first = i;
            found = true;
        }
        ++c.sectors;
    }
    if (!found) return std::nullopt;
    return c;
}

// The side keeps a view of `bytes`, so the caller's buffer must outlive it.
Side side_of_bytes(std::string name, std::span<const std::uint8_t> bytes, std::span<const inspect::Decoder> decoders) {
    Side s;
    s.name = std::move(name);
    s.size = bytes.size();
    s.bytes = bytes;
    // The comparison reads the bytes itself: no decoder needs to check every byte.
    s.description = inspect::recognise_outline(bytes, decoders);
    // JSON is tried after the decoders have failed, so a file they recognise isn't taken for a
    // description.
    if (s.description.kind == "unknown" && looks_like_json(bytes)) {
        s.description = record_from_json(s.name, bytes, s.size);
        // These are the bytes of the JSON text, not of the file it describes, so comparing them as
        // contents would mean nothing.
        s.bytes = {};
        s.has_bytes = false;
    }
    return s;
}

Comparison compare(const Side& a, const Side& b, const CompareOptions& options) {
    const std::string fa = family_of(a.description.kind), fb = family_of(b.description.kind);
    for (const Side* s : {&a, &b})
        if (s->description.kind == "unknown")
            throw InputProblem(s->name + ": fits none of the kinds qzkit writes (qzkit inspect " + s->name + " says more)");
    // The one mixed pair allowed, as an image or flash contains a record that can be set against a
    // record file.
    const bool image_and_record = (fa == IMAGE || fa == RECORD) && (fb == IMAGE || fb == RECORD);
    if (fa != fb && !image_and_record)
        throw InputProblem("different kinds: " + a.name + " is a " + a.description.kind + ", " + b.name + " is a " +
                           b.description.kind);
    Comparison out;
    // For a mixed pair the family is that of the record, the part that is compared.
    out.family = fa == fb ? fa : std::string(RECORD);
    Differ d(a, b, options, out);
    if (fa != fb) {  // an image or flash and a record: their records
        d.records();
        return out;
    }
    const Rules* rules = rules_of(fa);
    if (!rules) throw InputProblem("no comparison for the kind " + a.description.kind);
    d.section(a.description.body, b.description.body, *rules, fa == RECORD ? "record" : "");
    if (fa == IMAGE) {
        // The general rules passed over the record sections, so they are compared now, and the
        // bytes of the regions after them.
        d.records();
        d.regions();
        // Bytes outside the regions count only between files of one form (two images, two flashes).
        if (a.description.kind == b.description.kind) d.whole_files();
    } else if (fa == PROMPT) {
        d.audio();
    } else {
        d.whole_files();
    }
    return out;
}

}  // namespace qz::diff
