#include "toolkit/merge_tool/merge_decoder.h"

#include <algorithm>

#include "toolkit/merge_tool/indexed_file.h"
#include "toolkit/merge_tool/info_struct.h"

namespace qz::merge_tool {
namespace {

using describe::Value;
using inspect::Reader;

constexpr std::uint8_t FILL = 0xFF;

Value num(std::uint64_t n) { return Value::num(static_cast<std::int64_t>(n)); }

std::string list_text(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : "; ") + i;
    return out;
}

struct Entry {
    std::uint64_t id, offset, size;
};

// How a block ends: with the 20-byte prun_table record of an ASR block?
enum class PrunTail { marker, blank, other };
PrunTail prun_tail(std::span<const std::uint8_t> block) {
    if (block.size() < PRUN_RECORD_SIZE) return PrunTail::other;
    const auto tail = block.last(PRUN_RECORD_SIZE);
    if (std::equal(PRUN_MARKER.begin(), PRUN_MARKER.end(), tail.begin())) return PrunTail::marker;
    if (std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == FILL; })) return PrunTail::blank;
    return PrunTail::other;
}

// Length of the tail that every block shares.
std::uint64_t common_tail(const std::vector<std::span<const std::uint8_t>>& blocks) {
    if (blocks.size() < 2) return 0;
    std::uint64_t n = blocks[0].size();
    for (const auto& b : blocks) n = std::min<std::uint64_t>(n, b.size());
    for (std::uint64_t len = 0; len < n; ++len) {
        const std::uint8_t c = blocks[0][blocks[0].size() - 1 - len];
        for (const auto& b : blocks)
            if (b[b.size() - 1 - len] != c) return len;
    }
    return n;
}

}  // namespace

// ---- indexed merge file -------------------------------------------------------

bool probe_indexed(std::span<const std::uint8_t> bytes) noexcept {
    Reader r(bytes);
    if (!r.has(0, 2)) return false;
    const std::uint64_t n = r.u16(0, "");
    const std::uint64_t table_end = 2 + 10 * n;
    if (n == 0 || !r.has(0, table_end)) return false;
    const std::uint64_t first = r.u32(4, "");
    if (first != up16(table_end) || first > bytes.size()) return false;
    return inspect::count_not(bytes.subspan(table_end, first - table_end), FILL).count == 0;
}

inspect::Description describe_indexed(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    const std::uint64_t n = r.u16(0, "entry count");
    inspect::Description d;
    describe::Section& s = d.body;
    s.field("entries", num(n));
    s.field("size", Value::size(bytes.size()));

    std::vector<Entry> entries;
    for (std::uint64_t k = 0; k < n; ++k)
        entries.push_back({r.u16(2 + 10 * k, "entry"), r.u32(4 + 10 * k, "entry"), r.u32(8 + 10 * k, "entry")});

    std::vector<std::string> rule, outside, fill, order;
    std::vector<std::span<const std::uint8_t>> blocks;
    std::uint64_t expected = up16(2 + 10 * n), previous_end = 2 + 10 * n;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const std::string name = "entry " + std::to_string(k) + " (id " + std::to_string(e.id) + ")";
        if (e.offset != expected)
            rule.push_back(name + " at " + describe::hex_text(e.offset) + ", expected " + describe::hex_text(expected));
        if (k > 0 && e.id < entries[k - 1].id) order.push_back(name + " after id " + std::to_string(entries[k - 1].id));
        if (!r.has(e.offset, e.size)) {
            outside.push_back(name + ": " + std::to_string(e.size) + " bytes at " + describe::hex_text(e.offset));
            blocks.push_back({});
        } else {
            blocks.push_back(bytes.subspan(e.offset, e.size));
            if (e.offset >= previous_end && e.offset - previous_end < 16) {
                const auto m = inspect::count_not(bytes.subspan(previous_end, e.offset - previous_end), FILL);
                if (m.count) fill.push_back("before " + name);
            }
            previous_end = e.offset + e.size;
        }
        expected = up16(e.offset + e.size);
    }
    s.check("offset rule", rule.empty(),
            rule.empty() ? "every block starts at the next multiple of 16 after the one before" : list_text(rule));
    s.check("ids ascending", order.empty(), order.empty() ? "the entries are ordered by id" : list_text(order));
    s.check("blocks in file", outside.empty(), outside.empty() ? "every block lies inside the file" : "outside the file: " + list_text(outside));
    s.check("fill", fill.empty(), fill.empty() ? "fill bytes before the blocks are 0xFF" : "fill bytes not 0xFF " + list_text(fill));
    if (!entries.empty() && outside.empty()) {
        const std::uint64_t end = entries.back().offset + entries.back().size;
        s.check("end", end == bytes.size(),
                end == bytes.size() ? "the file ends with the last block"
                                    : "the last block ends at " + std::to_string(end) + ", the file at " +
                                          std::to_string(bytes.size()));
    }

    // What the blocks are: ASR models carry the prun_table record at their end,
    // DNN models (with --asr-dir) all end with the same optimize data.
    bool asr = !entries.empty() && outside.empty();
    bool any_marker = false;
    for (const auto& b : blocks) {
        const PrunTail t = prun_tail(b);
        asr = asr && t != PrunTail::other;
        any_marker = any_marker || t == PrunTail::marker;
    }
    asr = asr && any_marker;
    const std::uint64_t shared = outside.empty() ? common_tail(blocks) : 0;
    const bool dnn = !asr && shared >= 16;

    std::vector<std::string> columns = {"index", "id", "offset", "size"};
    if (asr) columns.push_back("prun_table");
    if (dnn) columns.push_back("model_size");
    auto& t = s.table("entries", columns);
    std::vector<std::string> bad_prun;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::vector<Value> row = {num(k), num(entries[k].id), Value::hex(entries[k].offset), Value::size(entries[k].size)};
        if (asr) {
            const auto block = blocks[k];
            const auto content = block.first(block.size() - PRUN_RECORD_SIZE);
            const auto record = prun_table_record(content);
            const auto tail = block.last(PRUN_RECORD_SIZE);
            const bool marker = prun_tail(block) == PrunTail::marker;
            row.push_back(Value::of(marker ? inspect::hex_bytes(tail.subspan(PRUN_MARKER.size()), 8) : "none (0xFF)"));
            const bool ok = record ? std::equal(record->begin(), record->end(), tail.begin()) : !marker;
            if (!ok) bad_prun.push_back("entry " + std::to_string(k));
        }
        if (dnn) row.push_back(Value::size(entries[k].size - shared));
        t.row(std::move(row));
    }
    if (asr) {
        d.kind = "indexed merge file (ASR models)";
        s.check("prun_table records", bad_prun.empty(),
                bad_prun.empty() ? "each record repeats the first \"<prun_table>\" of its model"
                                 : "records that don't match their model: " + list_text(bad_prun));
    } else if (dnn) {
        d.kind = "indexed merge file (DNN models with optimize data)";
        s.field("optimize data", Value::size(shared));
    } else {
        d.kind = "indexed merge file";
    }
    return d;
}

// ---- group merge file ----------------------------------------------------------

bool probe_group(std::span<const std::uint8_t> bytes) noexcept {
    Reader r(bytes);
    if (!r.has(0, 2)) return false;
    const std::uint64_t g = r.u16(0, "");
    if (g == 0 || !r.has(0, 2 + 6 * g) || r.u32(4, "") != 2 + 6 * g) return false;
    std::uint64_t t = 2 + 6 * g;
    for (std::uint64_t k = 0; k < g; ++k) {
        if (!r.has(t, 2)) return false;
        t += 2 + 10 * std::uint64_t{r.u16(t, "")};
    }
    return t <= bytes.size();
}

inspect::Description describe_group(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    const std::uint64_t g = r.u16(0, "group count");
    inspect::Description d;
    d.kind = "group merge file";
    describe::Section& s = d.body;
    s.field("groups", num(g));
    s.field("size", Value::size(bytes.size()));

    std::uint64_t t = 2 + 6 * g;
    std::vector<std::string> chain, order;
    auto& groups = s.table("groups", {"index", "id", "table", "files"});
    struct Group {
        std::uint64_t id, table;
    };
    std::vector<Group> list;
    for (std::uint64_t k = 0; k < g; ++k) {
        const Group grp{r.u16(2 + 6 * k, "group entry"), r.u32(4 + 6 * k, "group entry")};
        if (grp.table != t)
            chain.push_back("group " + std::to_string(grp.id) + " at " + describe::hex_text(grp.table) + ", expected " +
                            describe::hex_text(t));
        if (k > 0 && grp.id < list.back().id) order.push_back("group " + std::to_string(grp.id));
        const std::uint64_t files = r.u16(t, "file table");
        groups.row({num(k), num(grp.id), Value::hex(grp.table), num(files)});
        list.push_back({grp.id, t});  // read where the rule puts it
        t += 2 + 10 * files;
    }
    const std::uint64_t data = t;
    s.field("data", Value::hex(data));
    s.check("table chain", chain.empty(), chain.empty() ? "each file table follows the one before it" : list_text(chain));

    std::uint64_t expected = data;
    std::vector<std::string> packed, outside;
    for (const Group& grp : list) {
        describe::Section& gs = s.section("group " + std::to_string(grp.id));
        const std::uint64_t files = r.u16(grp.table, "file table");
        auto& ft = gs.table("files", {"index", "id", "offset", "size"});
        for (std::uint64_t j = 0; j < files; ++j) {
            const std::uint64_t e = grp.table + 2 + 10 * j;
            const std::uint64_t id = r.u16(e, "file entry"), offset = r.u32(e + 2, "file entry"), size = r.u32(e + 6, "file entry");
            ft.row({num(j), num(id), Value::hex(offset), Value::size(size)});
            const std::string name = "group " + std::to_string(grp.id) + " file " + std::to_string(id);
            if (offset != expected)
                packed.push_back(name + " at " + describe::hex_text(offset) + ", expected " + describe::hex_text(expected));
            if (!r.has(offset, size)) outside.push_back(name);
            expected = offset + size;
        }
    }
    s.check("data packed", packed.empty(), packed.empty() ? "every file follows the one before it" : list_text(packed));
    s.check("files in file", outside.empty(), outside.empty() ? "every file lies inside the merge file" : "outside: " + list_text(outside));
    s.check("end", expected == bytes.size(),
            expected == bytes.size() ? "the merge file ends with the last file"
                                     : "the data ends at " + std::to_string(expected) + ", the file at " +
                                           std::to_string(bytes.size()));
    return d;
}

// ---- ASR model with its info structure ---------------------------------------

bool probe_asr_model(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() < INFO_STRUCT_SIZE) return false;
    const auto tail = bytes.last(INFO_STRUCT_SIZE);
    return std::equal(INFO_KEY.begin(), INFO_KEY.end(), tail.begin());
}

inspect::Description describe_asr_model(std::span<const std::uint8_t> bytes) {
    inspect::Description d;
    d.kind = "ASR model";
    describe::Section& s = d.body;
    const std::uint64_t size = bytes.size();
    const auto tail = bytes.last<INFO_STRUCT_SIZE>();
    const auto max_count = static_cast<std::int8_t>(tail[INFO_MAX_COUNT_OFFSET]);
    s.field("size", Value::size(size));
    s.field("info structure", Value::hex(size - INFO_STRUCT_SIZE));
    s.field("max_count", Value::num(max_count));

    Reader r(tail);
    auto& t = s.table("slots", {"index", "name", "start", "size", "searched"});
    std::vector<std::string> outside;
    for (std::size_t i = 0; i < INFO_SLOT_COUNT; ++i) {
        const auto name = tail.subspan(INFO_NAMES_OFFSET + INFO_SLOT_SIZE * i, INFO_SLOT_SIZE);
        std::string text;
        for (std::uint8_t b : name) {
            if (b == 0) break;
            text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '?';
        }
        const std::int32_t start = r.i32(INFO_START_OFFSET + 4 * i, "start");
        const std::int32_t length = r.i32(INFO_SIZE_OFFSET + 4 * i, "size");
        const bool searched = static_cast<int>(i) < max_count;
        if (text.empty() && start == 0 && length == 0 && !searched) continue;
        t.row({num(i), Value::of(text.empty() ? "-" : text), Value::num(start), Value::num(length), Value::yes_no(searched)});
        if (searched && (start < 0 || length < 0 || std::uint64_t(start) + std::uint64_t(length) > size))
            outside.push_back(text.empty() ? "slot " + std::to_string(i) : text);
    }
    s.check("max_count", max_count >= 0 && max_count <= static_cast<int>(INFO_SLOT_COUNT),
            "searches " + std::to_string(max_count) + " of " + std::to_string(INFO_SLOT_COUNT) + " slots");
    s.check("slots in file", outside.empty(), outside.empty() ? "every searched block lies inside the file"
                                                              : "blocks outside the file: " + list_text(outside));

    std::uint64_t content = size;
    try {
        const auto entry = decode_info_struct(tail);
        const auto usable = usable_entry(entry, size);
        if (usable) {
            s.field("DNN_OUTP", Value::of(describe::size_text(static_cast<std::uint64_t>(usable->size)) + " at " +
                                          describe::hex_text(static_cast<std::uint64_t>(usable->start))));
            if (usable->start != 0) content = static_cast<std::uint64_t>(usable->start);
        } else {
            s.field("DNN_OUTP", Value::of(entry ? "entry not usable (outside the file or no size)" : "none"));
        }
        s.check("name slots", true, "the searched slots before DNN_OUTP are text");
    } catch (const InfoStructError& e) {
        s.field("DNN_OUTP", Value::of("not searched"));
        s.check("name slots", false, e.what());
    }
    s.field("content", Value::size(content));
    const auto record = prun_table_record(bytes.first(content));
    s.field("prun_table", Value::of(record ? inspect::hex_bytes(std::span(*record).subspan(PRUN_MARKER.size()), 8)
                                           : "none (the merge writes 20 bytes of 0xFF)"));
    return d;
}

}  // namespace qz::merge_tool
