/*
 * Encodes the commands and voices of parsed models as little-endian byte tables. process() hands
 * each model to build_model(), which first places its voices in a VoiceList, then sorts the
 * commands by ID for the command tables and by word for the string tables. The steps lean on
 * results stored in the Command objects: voice start and end indexes come from the voice step and
 * `index` from the ID sort, so both must run before the tables that read them. The voice list
 * belongs to one model or is shared by them all, as the format says. A value that doesn't fit its
 * field ends the work with qz::Error.
 */
#include "toolkit/cmd_info/tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "common/le.h"
#include "toolkit/log/debug_log.h"
#include "toolkit/log/logger.h"
#include "toolkit/cmd_info/messages.h"
#include "common/error.h"

namespace qz::cmd_info {
namespace {

// Where a value comes from, for messages (built only when one is needed).
struct Where {
    // Borrowed pointers. Unless `place` is set, `model` must not be null, because text() reads its
    // sheet name.
    const Model* model = nullptr;
    const Command* command = nullptr;
    const char* place = nullptr;
    std::string text() const {
        if (place) return place;
        if (command) return fmt::format("sheet {}, command '{}'", model->sheet, command->string);
        return fmt::format("sheet {}", model->sheet);
    }
};

Where describe(const Model& m, const Command& c) { return {&m, &c, nullptr}; }

// Both bounds are allowed. Returns the value unchanged so that a check can wrap an argument in
// place; the message text is built just on failure.
Integer in_range(Integer v, Integer lo, Integer hi, const char* what, const Where& where) {
    if (v < lo || v > hi) throw qz::Error(fmt::format("{}: {} {} is out of range {}..{}", where.text(), what, v, lo, hi));
    return v;
}

// The cast keeps the low 16 bits without complaint, so a value has to be range-checked before it
// gets here.
void put16(std::vector<std::uint8_t>& out, Integer v) { qz::le::append_u16(out, static_cast<std::uint16_t>(v)); }
void put32(std::vector<std::uint8_t>& out, Integer v) { qz::le::append_u32(out, static_cast<std::uint32_t>(v)); }

// The early return spares rendering each entry as text when debug output is off.
void log_table(const char* title, const Table& table) {
    if (!log::debug_wanted()) return;
    qz::log::debug("{}", title);
    for (std::size_t i = 0; i < table.size(); ++i) qz::log::debug("{}", qz::log::trans(table[i]));
}

// Each property has a bit of its own, so they combine freely: a wake-up word that is also a
// special word gives 1 | 16 = 17.
std::uint8_t flags_of(const Command& c) {
    std::uint8_t f = 0;
    if (c.is_wakeup_word) f |= IS_WAKEUP_WORD;
    if (c.is_combo) f |= IS_COMBO_WORD;
    if (c.is_expected) f |= IS_EXPECTED_WORD;
    if (c.is_unexpected) f |= IS_UNEXPECTED_WORD;
    if (c.is_special_word) f |= IS_SPECIAL_WORD;
    if (c.is_auto_play) f |= IS_AUTO_PLAY;
    return f;
}

// The voice list, with the position of the first entry of each voice key
// (the key of the command that created the entry).
struct VoiceList {
    std::vector<VoiceEntry> entries;
    std::unordered_map<std::string_view, std::size_t> first;  // keys live in the commands

    // Position of the first entry with this key, or -1.
    std::ptrdiff_t search_in_table(std::string_view voice_group_id) const {
        auto it = first.find(voice_group_id);
        return it == first.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    // emplace() leaves an existing key alone, so `first` keeps pointing at the start of a run
    // while its later entries are added. It has to come before the entry is appended, as
    // entries.size() is then the new entry's position.
    void push_back(const VoiceEntry& e, std::string_view voice_group_id) {
        first.emplace(voice_group_id, entries.size());
        entries.push_back(e);
    }
};

// Adds the command's voice entries to the list (or finds the run it shares)
// and sets its start and end indexes.
void add_voices(Command& c, VoiceList& voices) {
    // A key already in the list makes the command share that run, and its own voice IDs are not
    // looked at. Otherwise a new run is appended. Both indexes are positions in the list, and the
    // end index is inclusive.
    const auto& list = voices.entries;
    std::ptrdiff_t found = voices.search_in_table(c.voice_group_id);
    if (found >= 0) {
        std::size_t p = static_cast<std::size_t>(found);
        // A run has no stored length: it reaches up to the entry before the next one marked
        // is_start, or to the end of the list.
        std::size_t end = p;
        while (end + 1 < list.size() && !list[end + 1].is_start) ++end;
        c.voice_start_index = p;
        c.voice_end_index = end;
        return;
    }
    c.voice_start_index = list.size();
    if (c.voice_id.empty()) {
        // A command without voices still gets one entry, with voice ID 0 and nothing to select
        // from, so that its start index points at something.
        voices.push_back({true, c.select_type, 0, 0, "0"}, c.voice_group_id);
    } else {
        // The outer position is the selection index, and texts in the same inner list share it. On
        // an empty list, {{"10","11"},{"12"}} gives 10 (start, count 2, index 0), 11 (count 2,
        // index 0) and 12 (count 2, index 1), with start index 0 and end index 2.
        for (std::size_t j = 0; j < c.voice_id.size(); ++j)
            for (std::size_t k = 0; k < c.voice_id[j].size(); ++k)
                voices.push_back({j == 0 && k == 0, c.select_type, c.voice_id.size(), j, c.voice_id[j][k]},
                                 c.voice_group_id);
    }
    // The test matters when voice_id holds nothing but empty inner lists and the list is still
    // empty: size() - 1 would wrap around.
    c.voice_end_index = list.empty() ? 0 : list.size() - 1;
}

Table encode_voices(const std::vector<VoiceEntry>& list, bool with_data_point, const Where& where) {
    Table table;
    // An entry takes 2 bytes of selection word and 2 of voice ID, plus 12 more with the data
    // point.
    table.reserve(list.size(), list.size() * (with_data_point ? 16 : 4));
    for (const VoiceEntry& e : list) {
        auto id = parse_integer_text(e.ID, 10);
        if (!id) throw qz::Error(fmt::format("{}: voice id '{}' is not a decimal integer", where.text(), e.ID));
        in_range(*id, 0, 65535, "voice id", where);
        // This is the buffer of the whole table, not of one entry, which is why the padding below
        // grows it relative to its present size.
        auto& entry = table.bytes_for_entry();
        put16(entry, selection_word(e));
        put16(entry, *id);
        if (with_data_point) entry.resize(entry.size() + 12, 0);  // 4 zero bytes and the 8-byte voice_data_point
        table.end_entry();
    }
    return table;
}

// The integer, or the error the reading left for this point.
Integer integer_of(const IntegerOrFault& value, const char* what, const Where& where) {
    // A cell that wasn't an integer is carried this far as a fault, and is reported here, where
    // the sheet and command can be named.
    if (const auto* fault = std::get_if<NotAnInteger>(&value))
        throw qz::Error(fmt::format("{}: {} {} is not an integer", where.text(), what, fault->shown));
    return std::get<Integer>(value);
}

Integer convert_score(const Model& m, const Command& c) {
    // The range makes the later cast to one byte lossless.
    return in_range(integer_of(c.score, "score", describe(m, c)), 0, 255, "score", describe(m, c));
}

// A setting the sheet doesn't have counts as 0; one that is there must be an integer from 0 to
// 65535.
std::uint16_t setting(const Model& m, const char* name) {
    auto it = m.settings.find(name);
    if (it == m.settings.end()) return 0;
    const Where where{&m, nullptr, nullptr};
    return static_cast<std::uint16_t>(in_range(integer_of(it->second, name, where), 0, 65535, name, where));
}

// Appends to `voices` and writes voice_start_index, voice_end_index and index into the model's
// commands, so the model is changed by the call.
ModelOutput build_model(Model& m, const Format& format, VoiceList& voices) {
    ModelOutput out;
    out.ID = m.ID;
    const bool v1 = format.version == 1;
    const Where where{&m, nullptr, nullptr};

    // Voice list, in row order.
    std::vector<Command*> rows;
    // Sorting works on pointers, which leaves cmd_table in row order. The table must not grow or
    // shrink while they are in use.
    for (Command& c : m.cmd_table) rows.push_back(&c);
    for (Command* c : rows) add_voices(*c, voices);
    if (v1) {
        out.voice_index_table = encode_voices(voices.entries, true, where);
        log_table(msg::kVoiceIndexTable, out.voice_index_table);
    }

    // Sorted by ID (stable).
    for (Command* c : rows)
        if (!c->ID) throw qz::Error(fmt::format("{}: the command has no ID", describe(m, *c).text()));
    std::vector<Command*> by_id = rows;
    // The comparison dereferences the optional ID, so commands without one have to be rejected
    // before this point.
    std::stable_sort(by_id.begin(), by_id.end(), [](const Command* a, const Command* b) { return *a->ID < *b->ID; });
    // The position after sorting: rows with IDs 5, 2, 9 get index 1, 0, 2. Formats other than
    // version 1 refer to commands by it in the special and string index tables.
    for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i]->index = i;

    // 14 bytes is the longest command entry, the one with a function ID; the others take 10 or 12.
    out.command_table.reserve(by_id.size(), by_id.size() * 14);
    out.cmd_str_index_table.reserve(by_id.size(), by_id.size() * 6);
    for (Command* c : by_id) {
        const Where at = describe(m, *c);
        Integer id = in_range(*c->ID, 0, 65535, "command ID", at);
        Integer score = convert_score(m, *c);
        if (!c->semantic_id) throw qz::Error(fmt::format("{}: the command has no valid semantic id", at.text()));
        Integer semantic = in_range(*c->semantic_id, 0, 4294967295LL, "semantic id", at);
        Integer start = in_range(static_cast<Integer>(c->voice_start_index), 0, 65535, "voice start index", at);
        auto& e = out.command_table.bytes_for_entry();
        // Version 1 puts the ID first and has no end index: 2 + 1 + 1 + 2 + 4 = 10 bytes.
        if (v1) {
            put16(e, id);
            e.push_back(flags_of(*c));
            e.push_back(static_cast<std::uint8_t>(score));
            put16(e, start);
            put32(e, semantic);
        } else {
            // Here the ID follows the voice range, giving 12 bytes, or 14 with the function ID.
            e.push_back(flags_of(*c));
            e.push_back(static_cast<std::uint8_t>(score));
            put16(e, start);
            put16(e, in_range(static_cast<Integer>(c->voice_end_index), 0, 65535, "voice end index", at));
            put16(e, id);
            put32(e, semantic);
            if (format.protocol_columns) put16(e, in_range(c->function_id, 0, 65535, "function id", at));
        }
        out.command_table.end_entry();
    }
    log_table(msg::kCommandTable, out.command_table);

    for (Command* c : by_id) {
        if (!c->is_special_word) continue;
        auto& e = out.special_table.bytes_for_entry();
        // The ID passed its range check in the loop above, so it isn't checked again.
        put16(e, v1 ? *c->ID : static_cast<Integer>(c->index));
        Integer count = in_range(c->special_wait_count, -128, 127, "special word count", describe(m, *c));
        // Stored as a signed byte, so -1 becomes 0xFF.
        e.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(count)));
        out.special_table.end_entry();
    }
    log_table(msg::kSpecialTable, out.special_table);

    if (format.protocol_columns) {
        out.max_send_data_len = m.max_send_data_len;
        out.max_recieve_data_len = m.max_recieve_data_len;
        // Commands without data get an empty entry too, which keeps entry i in line with the
        // command whose index is i.
        for (Command* c : by_id) out.send_data_table.push_back(c->send_data);
        log_table(msg::kSendDataTable, out.send_data_table);
        for (Command* c : by_id) out.recieve_data_table.push_back(c->recieve_data);
        log_table(msg::kRecieveDataTable, out.recieve_data_table);
    }

    // Sorted by command word (code points = UTF-8 bytes), stable from row order.
    std::vector<Command*> by_string = rows;
    std::stable_sort(by_string.begin(), by_string.end(),
                     [](const Command* a, const Command* b) { return a->string < b->string; });
    // Byte position of the word in the string table, counting the zero byte that ends each word:
    // "ab" lies at 0, "c" at 3, and the next word at 5.
    Integer offset = 0;
    for (Command* c : by_string) {
        auto& e = out.cmd_str_index_table.bytes_for_entry();
        put32(e, in_range(offset, 0, 4294967295LL, "string offset", where));
        put16(e, v1 ? *c->ID : static_cast<Integer>(c->index));
        out.cmd_str_index_table.end_entry();
        offset += static_cast<Integer>(c->string.size()) + 1;
    }
    log_table(msg::kCmdStrIndexTable, out.cmd_str_index_table);
    // `offset` has now grown to the full size of the string table. The words must be written in
    // the order used for the offsets above, or the index would point into the wrong ones.
    out.cmd_str_table.reserve(by_string.size(), static_cast<std::size_t>(offset));
    for (Command* c : by_string) {
        auto& e = out.cmd_str_table.bytes_for_entry();
        e.insert(e.end(), c->string.begin(), c->string.end());
        e.push_back(0);
        out.cmd_str_table.end_entry();
    }
    log_table(msg::kCmdStrTable, out.cmd_str_table);

    out.dnn_id = setting(m, "DNN ID");
    out.asr_id = setting(m, "ASR ID");
    // Stays 0 in formats without this setting.
    if (format.voice_group_setting) out.voice_group_id = setting(m, "VOICE GROUP ID");
    return out;
}

}  // namespace

// The size in bytes, whereas Table::size() counts entries.
std::size_t get_table_size(const Table& table) { return table.bytes().size(); }

// Bit 15 marks the start of a run, bit 14 random selection, bits 7 to 13 hold the count and bits 0
// to 6 the index. A random run of 3 starts with 0x8000 | 0x4000 | 3 << 7 = 0xC180, and its entry
// with index 2 is 0x4182.
std::uint16_t selection_word(const VoiceEntry& e) {
    std::uint16_t w = static_cast<std::uint16_t>(((e.selectable_count & 0x7F) << 7) | (e.sel_index & 0x7F));
    if (e.is_start) w |= 0x8000;
    if (e.select_type == SelectType::Random) w |= 0x4000;
    return w;
}

Tables process(std::vector<Model>& models, const Format& format) {
    Tables tables;
    // Holds views of text inside the commands, so `models` must stay as it is until the list has
    // been encoded.
    VoiceList shared;
    for (Model& m : models) {
        if (format.shared_voice_list) {
            // With one list, start indexes count on from model to model, and a voice key met in an
            // earlier model is reused by later ones.
            tables.models.push_back(build_model(m, format, shared));
        } else {
            VoiceList own;
            tables.models.push_back(build_model(m, format, own));
        }
    }
    if (format.shared_voice_list) {
        // Encoded after the loop, once the last model has added its voices. An entry no longer
        // tells which sheet it came from, so messages name the list instead.
        tables.voice_index_table = encode_voices(shared.entries, false, Where{nullptr, nullptr, "voice list"});
        log_table(msg::kVoiceIndexTable, tables.voice_index_table);
    }
    return tables;
}

}  // namespace qz::cmd_info
