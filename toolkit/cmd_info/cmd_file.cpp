/*
 * Lays out a command-information file and streams it to a sink: file head, shared voice list, a
 * head and tables for each model, then a checksum. The constructor appends the head with an empty
 * model list, add() appends one model and notes its offset in the kept head, and finish() writes
 * the head over its room and appends the byte sum. Offsets are worked out from table sizes before
 * the tables are written, so the size functions, the heads and the table order must agree. add()
 * must be called exactly as often as announced, then finish() once.
 */
#include "toolkit/cmd_info/cmd_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/le.h"
#include "toolkit/log/logger.h"
#include "toolkit/cmd_info/messages.h"
#include "common/error.h"

namespace qz::cmd_info {
namespace {

constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

// Runs before each narrowing cast below, which would otherwise drop the high bits unnoticed: 70000
// in 16 bits would be stored as 4464.
std::uint64_t fits(std::uint64_t v, std::uint64_t max, const char* what) {
    if (v > max) throw qz::Error(fmt::format("the command-information file can't hold {} {} (at most {})", what, v, max));
    return v;
}

void put8(std::vector<std::uint8_t>& out, std::uint64_t v, const char* what) {
    out.push_back(static_cast<std::uint8_t>(fits(v, 0xFF, what)));
}
void put16(std::vector<std::uint8_t>& out, std::uint64_t v, const char* what) {
    qz::le::append_u16(out, static_cast<std::uint16_t>(fits(v, kMax16, what)));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v, const char* what) {
    qz::le::append_u32(out, static_cast<std::uint32_t>(fits(v, kMax32, what)));
}

// One model's head; `h` is its offset in the file. Its tables follow it.
void output_model_head(std::vector<std::uint8_t>& out, const ModelOutput& m, std::uint64_t h, const Format& format) {
    const std::uint64_t commands = m.command_table.size();
    // Each offset counts from the start of the file and is the one before plus that table's size,
    // in the order in which each_table() hands the tables out.
    const std::uint64_t command_offset = h + get_model_head_size(format);
    const std::uint64_t special_offset = command_offset + get_table_size(m.command_table);
    const std::uint64_t index_offset = special_offset + get_table_size(m.special_table);
    const std::uint64_t string_offset = index_offset + get_table_size(m.cmd_str_index_table);
    const std::uint64_t string_size = get_table_size(m.cmd_str_table);
    const std::uint64_t after_strings = string_offset + string_size;

    qz::log::debug("{}{}", msg::kModelSize, get_model_size(m, format));
    qz::log::debug("{}{}", msg::kCommandNumber, commands);
    put16(out, commands, "commands in a model:");
    put16(out, m.dnn_id, "DNN ID");
    put16(out, m.asr_id, "ASR ID");
    if (format.voice_group_setting) put16(out, m.voice_group_id, "VOICE GROUP ID");
    put32(out, command_offset, "offset");
    put16(out, m.special_table.size(), "special words in a model:");
    put32(out, special_offset, "offset");
    put32(out, index_offset, "offset");
    qz::log::debug("{}{}", msg::kStringTableSize, string_size);
    put32(out, string_size, "string table size");
    put32(out, string_offset, "offset");
    if (format.version == 1) {
        put16(out, m.voice_index_table.size(), "voice entries in a model:");
        put32(out, after_strings, "offset");
    }
    if (format.protocol_columns) {
        put8(out, m.max_send_data_len, "send data length");
        put8(out, m.max_recieve_data_len, "receive data length");
        put32(out, after_strings, "offset");
        put32(out, after_strings + get_table_size(m.send_data_table), "offset");
    }
}

// The tables of one model in file order.
template <typename Each>
void each_table(const ModelOutput& m, const Format& format, Each&& each) {
    each(m.command_table);
    each(m.special_table);
    each(m.cmd_str_index_table);
    each(m.cmd_str_table);
    if (format.version == 1) each(m.voice_index_table);
    if (format.protocol_columns) {
        each(m.send_data_table);
        each(m.recieve_data_table);
    }
}

// A model's entry in the file's model list: its ID and the offset of its head.
std::array<std::uint8_t, 5> list_entry(const ModelOutput& m, std::uint64_t h) {
    std::vector<std::uint8_t> bytes;
    put8(bytes, static_cast<std::uint64_t>(m.ID), "model ID");
    put32(bytes, h, "offset");
    std::array<std::uint8_t, 5> entry{};
    std::copy(bytes.begin(), bytes.end(), entry.begin());
    return entry;
}

std::uint64_t byte_sum(std::span<const std::uint8_t> bytes) {
    std::uint64_t sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    return sum;
}

}  // namespace

// Must equal what output_model_head() writes: 28 bytes common to the versions, plus 2 for the
// voice group and 6 for the voice list in version 1, or plus 10 for the protocol columns in
// version 3. That function goes partly by the format's flags and this one by the version, so the
// two have to agree.
std::size_t get_model_head_size(const Format& format) {
    switch (format.version) {
        case 1:
            return 36;
        case 2:
            return 28;
        default:
            return 38;
    }
}

// Counts every table whatever the format, while each_table() skips some; a table the format
// doesn't write must be empty, or the next model's offset comes out too high.
std::size_t get_model_size(const ModelOutput& m, const Format& format) {
    return get_model_head_size(format) + get_table_size(m.command_table) + get_table_size(m.special_table) +
           get_table_size(m.cmd_str_index_table) + get_table_size(m.cmd_str_table) +
           get_table_size(m.voice_index_table) + get_table_size(m.send_data_table) +
           get_table_size(m.recieve_data_table);
}

void MemorySink::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Compared by subtraction because offset plus size could wrap around.
    if (offset > this->bytes.size() || bytes.size() > this->bytes.size() - offset)
        throw std::logic_error("rewrite past the end");
    std::copy(bytes.begin(), bytes.end(), this->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

CmdFileWriter::CmdFileWriter(FileSink& sink, const Format& format, const Identifier& identifier, std::size_t models,
                             const Table& voice_index_table)
    : sink_(sink), format_(format), models_(models) {
    const std::uint64_t n = models;
    fits(n, kMaxModels, "models:");
    put16(head_, static_cast<std::uint64_t>(format.version), "version");
    head_.insert(head_.end(), identifier.begin(), identifier.end());
    if (format.shared_voice_list) {
        // 2 bytes of version, 16 of identifier, 2 of voice count, 4 of offset and 1 of model
        // count, then 5 per model: 35 for two models.
        const std::uint64_t voice_offset = 25 + 5 * n;
        put16(head_, voice_index_table.size(), "voice entries:");
        put32(head_, voice_offset, "offset");
    }
    put8(head_, n, "models:");
    list_at_ = head_.size();
    head_.resize(list_at_ + 5 * models);  // the model list: filled in by add()
    // Goes straight to the sink, so sum_ leaves these bytes out; finish() counts the head in its
    // final state.
    sink_.append(head_);
    append(voice_index_table.bytes());
    next_model_ = head_.size() + get_table_size(voice_index_table);
}

void CmdFileWriter::append(std::span<const std::uint8_t> bytes) {
    sink_.append(bytes);
    sum_ += byte_sum(bytes);
}

void CmdFileWriter::add(const ModelOutput& m) {
    if (added_ == models_) throw std::logic_error("more models than announced");
    const std::uint64_t h = next_model_;
    // Moves on even after a fault, so that later list entries are still checked with their true
    // offsets.
    next_model_ += get_model_size(m, format_);
    const std::size_t entry_at = list_at_ + 5 * added_++;
    try {
        const auto entry = list_entry(m, h);
        std::copy(entry.begin(), entry.end(), head_.begin() + static_cast<std::ptrdiff_t>(entry_at));
    } catch (const qz::Error&) {
        // Later models still get this check after a head fault, since finish() reports a list
        // fault first.
        if (!list_fault_) list_fault_ = std::current_exception();
    }
    if (list_fault_ || head_fault_) return;  // the file is lost: only the first fault is still of use
    std::vector<std::uint8_t> head;
    head.reserve(get_model_head_size(format_));
    try {
        // Built in a buffer of its own, so a head that fails halfway leaves nothing in the sink.
        output_model_head(head, m, h, format_);
    } catch (const qz::Error&) {
        head_fault_ = std::current_exception();
        return;
    }
    append(head);
    each_table(m, format_, [this](const Table& table) { append(table.bytes()); });
}

void CmdFileWriter::check_model_list(std::span<const ModelOutput> models) const {
    // Works on a copy of the running offset, so the writer's state stays as it is and add() starts
    // from the same place.
    std::uint64_t h = next_model_;
    for (const ModelOutput& m : models) {
        (void)list_entry(m, h);
        h += get_model_size(m, format_);
    }
}

void CmdFileWriter::finish() {
    if (added_ != models_) throw std::logic_error("fewer models than announced");
    if (list_fault_) std::rethrow_exception(list_fault_);
    if (head_fault_) std::rethrow_exception(head_fault_);
    sink_.rewrite(0, head_);
    // head_ now has its model list. The sum covers it and everything appended after it, but not
    // the checksum's own four bytes.
    const std::uint64_t sum = sum_ + byte_sum(head_);
    qz::log::info("{}{}", msg::kChecksum, sum);
    std::vector<std::uint8_t> checksum;
    // A sum above 0xFFFFFFFF throws here, after the head was rewritten.
    put32(checksum, sum, "checksum");
    sink_.append(checksum);
}

void write_cmd_info(FileSink& sink, const Tables& tables, const Identifier& identifier, const Format& format) {
    CmdFileWriter writer(sink, format, identifier, tables.models.size(), tables.voice_index_table);
    writer.check_model_list(tables.models);
    for (const ModelOutput& m : tables.models) writer.add(m);
    writer.finish();
}

}  // namespace qz::cmd_info
