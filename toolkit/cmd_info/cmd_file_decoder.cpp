/*
 * Decodes a command-information file of format 1, 2 or 3 into a description made of fields, tables
 * and checks. probe_cmd_file() decides whether the bytes look like such a file, and
 * describe_cmd_file() relies on that answer. It walks the models in order, and each call of
 * describe_model() returns the model's size, which gives the place of the next. Table positions
 * are computed from counts and sizes; the stored table offsets are only compared with them. A
 * mismatch becomes a failed check and decoding goes on, but a model that runs out of bounds ends
 * the walk.
 */
#include "toolkit/cmd_info/cmd_file_decoder.h"

#include <map>

namespace qz::cmd_info {
namespace {

using describe::Value;
using inspect::Reader;

struct Layout {
    int version;
    std::uint64_t file_head;   // 19 or 25
    std::uint64_t model_head;  // 36, 28, 38
    std::uint64_t command;     // 10, 12, 14
};
// Indexed by version minus one, so the rows must stay in version order.
constexpr Layout kLayouts[] = {{1, 19, 36, 10}, {2, 25, 28, 12}, {3, 25, 38, 14}};

const Layout* layout_of(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return nullptr;
    // Low byte first: 03 00 is version 3.
    const unsigned v = bytes[0] | (bytes[1] << 8);
    if (v < 1 || v > 3) return nullptr;
    return &kLayouts[v - 1];
}

// A voice entry: the selection word and the voice id.
struct Voice {
    // Bit 15 marks the start of a run and bit 14 a random choice; bits 7 to 13 hold the count and
    // bits 0 to 6 the alternative. 0x8101 is a start with count 2 and alternative 1.
    std::uint16_t sel = 0;
    std::uint16_t id = 0;
    bool start() const { return sel & 0x8000; }
    bool random() const { return sel & 0x4000; }
    unsigned count() const { return (sel >> 7) & 0x7F; }
    unsigned alternative() const { return sel & 0x7F; }
};

// entry is the distance between entries, 16 bytes in format 1 and 4 in the others; only the first
// four bytes of each are read.
std::vector<Voice> read_voices(const Reader& r, std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
    r.need(offset, count * entry, "voice list");
    std::vector<Voice> out;
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) out.push_back({r.u16(offset + i * entry, "voice"), r.u16(offset + i * entry + 2, "voice")});
    return out;
}

void voice_table(describe::Section& s, const std::vector<Voice>& voices) {
    auto& t = s.table("voices", {"index", "start", "random", "alternatives", "alternative", "voice_id"});
    for (std::size_t i = 0; i < voices.size(); ++i) {
        const Voice& v = voices[i];
        t.row({Value::num(static_cast<std::int64_t>(i)), Value::yes_no(v.start()), Value::yes_no(v.random()),
               Value::num(v.count()), Value::num(v.alternative()), Value::num(v.id)});
    }
}

// "101", "5 | 6+7", "-" for a command without voices.
std::string voices_text(const std::vector<Voice>& voices, std::uint64_t first, std::uint64_t last) {
    if (first >= voices.size()) return "?";
    if (voices[first].count() == 0) return "-";
    std::string out;
    unsigned alternative = voices[first].alternative();
    for (std::uint64_t i = first; i <= last && i < voices.size(); ++i) {
        // Entries of one alternative are joined by "+", and a change of alternative starts a new
        // group: ids 5, 6, 7 with alternatives 0, 1, 1 give "5 | 6+7".
        if (i != first) out += voices[i].alternative() != alternative ? " | " : "+";
        alternative = voices[i].alternative();
        out += std::to_string(voices[i].id);
    }
    if (voices[first].random()) out += " (random)";
    return out;
}

std::string flags_text(std::uint8_t flags) {
    static constexpr const char* names[] = {"wakeup", "combo", "expected", "unexpected", "special", "auto_play", "bit6", "bit7"};
    std::string out;
    // Names come out from the lowest bit up: 0x05 gives "wakeup,expected".
    for (int b = 0; b < 8; ++b)
        if (flags & (1u << b)) out += (out.empty() ? "" : ",") + std::string(names[b]);
    return out.empty() ? "-" : out;
}

// The first byte is the number of data bytes that follow, and what lies behind them in the entry
// is left out: 02 A5 0F 00 gives "A50F".
std::string protocol_text(std::span<const std::uint8_t> entry) {
    if (entry.empty() || entry[0] == 0) return "-";
    // A count larger than the entry is cut to the bytes there are.
    const std::size_t n = std::min<std::size_t>(entry[0], entry.size() - 1);
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (std::size_t i = 1; i <= n; ++i) {
        out += digits[entry[i] >> 4];
        out += digits[entry[i] & 15];
    }
    return out;
}

// Reads up to a zero byte or the end of the table, so a last string without its zero still ends.
std::string text_at(std::span<const std::uint8_t> table, std::uint64_t offset) {
    if (offset >= table.size()) return "?";
    std::string out;
    for (std::uint64_t i = offset; i < table.size() && table[i] != 0; ++i) out += static_cast<char>(table[i]);
    return out;
}

// One model: its head, commands, special words, strings; returns its size.
std::uint64_t describe_model(const Reader& r, const Layout& L, std::uint64_t h, describe::Section& s,
                             const std::vector<Voice>& shared_voices) {
    const int v = L.version;
    const std::uint64_t commands = r.u16(h, "model head");
    s.field("head", Value::hex(h));
    s.field("commands", Value::num(static_cast<std::int64_t>(commands)));
    s.field("DNN ID", Value::num(r.u16(h + 2, "model head")));
    s.field("ASR ID", Value::num(r.u16(h + 4, "model head")));
    // Format 1 has a voice group here, which pushes the fields up to the string offset two bytes
    // further; p takes up that shift.
    std::uint64_t p = h + 6;
    if (v == 1) {
        s.field("VOICE GROUP ID", Value::num(r.u16(p, "model head")));
        p += 2;
    }
    const std::uint64_t command_off = r.u32(p, "model head");
    const std::uint64_t specials = r.u16(p + 4, "model head");
    const std::uint64_t special_off = r.u32(p + 6, "model head");
    const std::uint64_t index_off = r.u32(p + 10, "model head");
    const std::uint64_t string_size = r.u32(p + 14, "model head");
    const std::uint64_t string_off = r.u32(p + 18, "model head");
    std::uint64_t voice_count = 0, voice_off = 0, send_len = 0, recv_len = 0, send_off = 0, recv_off = 0;
    if (v == 1) {
        voice_count = r.u16(p + 22, "model head");
        voice_off = r.u32(p + 24, "model head");
    }
    if (v == 3) {
        send_len = r.u8(h + 28, "model head");
        recv_len = r.u8(h + 29, "model head");
        send_off = r.u32(h + 30, "model head");
        recv_off = r.u32(h + 34, "model head");
    }
    s.field("special words", Value::num(static_cast<std::int64_t>(specials)));
    s.field("string table size", Value::size(string_size));
    if (v == 1) s.field("voices", Value::num(static_cast<std::int64_t>(voice_count)));
    if (v == 3) {
        s.field("send data entry length", Value::num(static_cast<std::int64_t>(send_len)));
        s.field("receive data entry length", Value::num(static_cast<std::int64_t>(recv_len)));
    }

    // Where the tables must be, from the head offset and the counts.
    const std::uint64_t want_command = h + L.model_head;
    // Each table starts where the one before ends. In format 2 with h = 40, two commands and one
    // special word, the tables start at 68, 92, 95 and 107.
    const std::uint64_t want_special = want_command + L.command * commands;
    const std::uint64_t want_index = want_special + 3 * specials;
    const std::uint64_t want_string = want_index + 6 * commands;
    const std::uint64_t after_strings = want_string + string_size;
    // Grows below by the tables that follow the strings in this format, and yields the model's
    // size at the end.
    std::uint64_t end = after_strings;
    std::string wrong;
    auto expect = [&](const char* what, std::uint64_t stored, std::uint64_t want) {
        if (stored != want)
            wrong += (wrong.empty() ? "" : "; ") + std::string(what) + " at " + describe::hex_text(stored) + ", expected " +
                     describe::hex_text(want);
    };
    expect("command table", command_off, want_command);
    expect("special-word table", special_off, want_special);
    expect("string index table", index_off, want_index);
    expect("string table", string_off, want_string);
    if (v == 1) {
        expect("voice list", voice_off, after_strings);
        end += 16 * voice_count;
    }
    if (v == 3) {
        expect("send data table", send_off, after_strings);
        // All send entries come before the first receive entry, one of each per command.
        expect("receive data table", recv_off, after_strings + send_len * commands);
        end += (send_len + recv_len) * commands;
    }
    s.check("table offsets", wrong.empty(), wrong.empty() ? "every table follows the one before it" : wrong);

    // Read the tables where the layout puts them.
    const auto strings = r.slice(want_string, string_size, "string table");
    std::map<std::uint64_t, std::string> words;  // by ID (v1) or index (v2, v3)
    std::string bad_strings;
    for (std::uint64_t k = 0; k < commands; ++k) {
        const std::uint64_t e = want_index + 6 * k;
        const std::uint64_t off = r.u32(e, "string index entry");
        const std::uint64_t key = r.u16(e + 4, "string index entry");
        // Such an entry is noted and its word becomes "?", so the rest of the table still decodes.
        if (off >= string_size) bad_strings += (bad_strings.empty() ? "" : ", ") + std::to_string(off);
        words[key] = text_at(strings, off);
    }
    s.check("string index", bad_strings.empty(),
            bad_strings.empty() ? "every string offset lies in the string table"
                                : "offsets outside the string table: " + bad_strings);
    std::map<std::uint64_t, int> special_counts;
    for (std::uint64_t k = 0; k < specials; ++k) {
        const std::uint64_t e = want_special + 3 * k;
        // The count is a signed byte: 0xFF is read as -1.
        special_counts[r.u16(e, "special-word entry")] = static_cast<std::int8_t>(r.u8(e + 2, "special-word entry"));
    }
    // Format 1 keeps a voice list in each model; the others share the file's.
    const std::vector<Voice> own_voices = v == 1 ? read_voices(r, after_strings, voice_count, 16) : std::vector<Voice>{};
    const std::vector<Voice>& voices = v == 1 ? own_voices : shared_voices;

    // The columns must stay in step with the cells of row below, which adds its extras for format
    // 3 at the same places.
    std::vector<std::string> columns = {"index", "ID", "word", "flags", "score", "semantic_id"};
    if (v == 3) columns.push_back("function_id");
    columns.insert(columns.end(), {"voice_start", "voice_end", "voices", "special_wait"});
    if (v == 3) columns.insert(columns.end(), {"send", "receive"});
    auto& t = s.table("commands", columns);
    std::string bad_voices;
    for (std::uint64_t k = 0; k < commands; ++k) {
        const std::uint64_t e = want_command + L.command * k;
        std::uint64_t id, flags, score, vstart, vend, semantic, function = 0;
        if (v == 1) {
            id = r.u16(e, "command entry");
            flags = r.u8(e + 2, "command entry");
            score = r.u8(e + 3, "command entry");
            vstart = r.u16(e + 4, "command entry");
            semantic = r.u32(e + 6, "command entry");
            // With starts at entries 3 and 6, a command with vstart 3 gets vend 5. An index past
            // the list stays as it is and is caught by the check below.
            vend = vstart;  // the run goes on to the next entry that starts a command's voices
            while (vend + 1 < voices.size() && !voices[vend + 1].start()) ++vend;
        } else {
            flags = r.u8(e, "command entry");
            score = r.u8(e + 1, "command entry");
            vstart = r.u16(e + 2, "command entry");
            vend = r.u16(e + 4, "command entry");
            id = r.u16(e + 6, "command entry");
            semantic = r.u32(e + 8, "command entry");
            if (v == 3) function = r.u16(e + 12, "command entry");
        }
        // A run must lie in the list, not end before it begins, and begin at an entry with the
        // start bit. A bad one is only noted, and its row is still written.
        if (vstart >= voices.size() || vend >= voices.size() || vend < vstart || !voices[vstart].start())
            bad_voices += (bad_voices.empty() ? "" : ", ") + std::string("ID ") + std::to_string(id);
        // The string index and the special-word table both name a command by its ID in format 1
        // and by its position in the others.
        const std::uint64_t key = v == 1 ? id : k;
        const auto word = words.find(key);
        const auto special = special_counts.find(key);
        std::vector<Value> row = {Value::num(static_cast<std::int64_t>(k)), Value::num(static_cast<std::int64_t>(id)),
                                  Value::of(word == words.end() ? "?" : word->second), Value::of(flags_text(static_cast<std::uint8_t>(flags))),
                                  Value::num(static_cast<std::int64_t>(score)), Value::hex(semantic)};
        if (v == 3) row.push_back(Value::hex(function, 4));
        row.insert(row.end(), {Value::num(static_cast<std::int64_t>(vstart)), Value::num(static_cast<std::int64_t>(vend)),
                               Value::of(voices_text(voices, vstart, vend)),
                               special == special_counts.end() ? Value::of("-") : Value::num(special->second)});
        if (v == 3) {
            row.push_back(Value::of(protocol_text(r.slice(after_strings + send_len * k, send_len, "send data entry"))));
            // With send length 4, receive length 3 and two commands, the receive entry of command
            // 1 starts 11 bytes after the strings.
            row.push_back(Value::of(
                protocol_text(r.slice(after_strings + send_len * commands + recv_len * k, recv_len, "receive data entry"))));
        }
        t.row(std::move(row));
    }
    s.check("voice indexes", bad_voices.empty(),
            bad_voices.empty() ? "every command points at the start of a run in the voice list"
                               : "commands whose voice indexes don't point at a run in the voice list: " + bad_voices);
    if (v == 1) voice_table(s, own_voices);
    return end - h;
}

}  // namespace

// Being noexcept, it needs a size check before each read that covers it, since an exception
// leaving it would end the program. Beyond the version, it tests that the stored offsets fit the
// counts.
bool probe_cmd_file(std::span<const std::uint8_t> bytes) noexcept {
    const Layout* L = layout_of(bytes);
    if (!L) return false;
    Reader r(bytes);
    // The smallest file is a head without models plus the 4-byte checksum.
    if (!r.has(0, L->file_head + 4)) return false;
    if (L->version == 1) {
        const std::uint64_t n = bytes[18];
        const std::uint64_t dir_end = 19 + 5 * n;
        if (!r.has(0, dir_end + 4)) return false;
        // The first directory entry has its ID byte at 19 and its offset at 20; it must point
        // right behind the directory, at 29 for two models.
        return n == 0 || r.u32(20, "") == dir_end;
    }
    const std::uint64_t n = bytes[24];
    const std::uint64_t voices = r.u16(18, "");
    const std::uint64_t dir_end = 25 + 5 * n;
    // dir_end is also where the shared voice list starts, at 4 bytes per entry. One model and
    // three voices give 30 for the list and 42 for the first model head.
    if (r.u32(20, "") != dir_end || !r.has(0, dir_end + 4 * voices + 4)) return false;
    return n == 0 || r.u32(26, "") == dir_end + 4 * voices;
}

inspect::Description describe_cmd_file(std::span<const std::uint8_t> bytes) {
    // layout_of() returns null for an unknown version, so the bytes must have passed
    // probe_cmd_file() first.
    const Layout& L = *layout_of(bytes);
    Reader r(bytes);
    inspect::Description d;
    d.kind = "command-information file (format " + std::to_string(L.version) + ")";
    describe::Section& s = d.body;
    s.field("version", Value::num(L.version));
    const auto ident = r.slice(2, 16, "identifier");
    std::string identifier;
    for (std::uint8_t b : ident) {
        // An identifier of the full 16 bytes has no zero, and the loop then ends with the slice.
        if (b == 0) break;
        identifier += static_cast<char>(b);
    }
    s.field("identifier", Value::of(identifier.empty() ? "(none)" : identifier));
    const std::uint64_t n = r.u8(L.version == 1 ? 18 : 24, "model count");
    s.field("models", Value::num(static_cast<std::int64_t>(n)));
    std::vector<Voice> voices;
    std::uint64_t first_head = 19 + 5 * n;
    if (L.version != 1) {
        const std::uint64_t count = r.u16(18, "voice count");
        s.field("voices", Value::num(static_cast<std::int64_t>(count)));
        s.field("voice list", Value::hex(r.u32(20, "voice list offset")));
        voices = read_voices(r, 25 + 5 * n, count, 4);
        first_head = 25 + 5 * n + 4 * count;
    }
    s.field("size", Value::size(bytes.size()));

    auto& dir = s.table("directory", {"model_id", "head"});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t e = L.file_head + 5 * k;
        entries.emplace_back(r.u8(e, "directory entry"), r.u32(e + 1, "directory entry"));
        dir.row({Value::num(static_cast<std::int64_t>(entries.back().first)), Value::hex(entries.back().second)});
    }
    if (L.version != 1) voice_table(s, voices);

    // The place worked out from the sizes of the models before; each model is read there even if
    // the directory says otherwise.
    std::uint64_t h = first_head;
    std::string directory_wrong;
    bool complete = true;
    for (std::uint64_t k = 0; k < n; ++k) {
        if (entries[k].second != h)
            directory_wrong += (directory_wrong.empty() ? "" : "; ") + std::string("model ") +
                               std::to_string(entries[k].first) + " at " + describe::hex_text(entries[k].second) +
                               ", expected " + describe::hex_text(h);
        describe::Section& m = s.section("model " + std::to_string(entries[k].first));
        try {
            h += describe_model(r, L, h, m, voices);
        } catch (const inspect::OutOfBounds& e) {
            // The size of this model is unknown now, so the place of the next is too: the walk
            // stops and the size check is left out. What was decoded of the model stays in its
            // section.
            m.check("structure", false, e.what());
            complete = false;
            break;
        }
    }
    s.check("directory", directory_wrong.empty(),
            directory_wrong.empty() ? "the models follow each other from " + describe::hex_text(first_head) : directory_wrong);
    if (complete) {
        const bool size_ok = h + 4 == bytes.size();
        s.check("size", size_ok,
                size_ok ? "the checksum follows the last model"
                        : "the models end at " + describe::hex_text(h) + ", so the file should be " + std::to_string(h + 4) +
                              " bytes, not " + std::to_string(bytes.size()));
    }
    const std::uint64_t stored = r.u32(bytes.size() - 4, "checksum");
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 4 < bytes.size(); ++i) sum += bytes[i];
    s.field("checksum", Value::num(static_cast<std::int64_t>(stored)));
    // The stored field has 32 bits and sum has 64, so the sum is cut before comparing;
    // CmdFileWriter refuses to write a larger one.
    const bool ok = stored == (sum & 0xFFFFFFFF);
    s.check("checksum", ok,
            ok ? "the sum of the " + std::to_string(bytes.size() - 4) + " bytes before it"
               : "stored " + std::to_string(stored) + ", the bytes before it sum to " + std::to_string(sum));
    return d;
}

}  // namespace qz::cmd_info
