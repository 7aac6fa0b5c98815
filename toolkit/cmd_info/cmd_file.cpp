#include "toolkit/cmd_info/cmd_file.h"

#include <fmt/format.h>

#include "common/le.h"
#include "toolkit/log/logger.h"
#include "toolkit/cmd_info/messages.h"
#include "common/error.h"

namespace qz::cmd_info {
namespace {

constexpr std::uint64_t kMax16 = 0xFFFF;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;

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

void output_table(std::vector<std::uint8_t>& out, const Table& table) {
    out.insert(out.end(), table.bytes().begin(), table.bytes().end());
}

// One model's head and tables; `h` is the offset of its head.
void output_model(std::vector<std::uint8_t>& out, const ModelOutput& m, std::uint64_t h, const Format& format) {
    const std::uint64_t commands = m.command_table.size();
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
    output_table(out, m.command_table);
    output_table(out, m.special_table);
    output_table(out, m.cmd_str_index_table);
    output_table(out, m.cmd_str_table);
    if (format.version == 1) output_table(out, m.voice_index_table);
    if (format.protocol_columns) {
        output_table(out, m.send_data_table);
        output_table(out, m.recieve_data_table);
    }
}

}  // namespace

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

std::size_t get_model_size(const ModelOutput& m, const Format& format) {
    return get_model_head_size(format) + get_table_size(m.command_table) + get_table_size(m.special_table) +
           get_table_size(m.cmd_str_index_table) + get_table_size(m.cmd_str_table) +
           get_table_size(m.voice_index_table) + get_table_size(m.send_data_table) +
           get_table_size(m.recieve_data_table);
}

std::vector<std::uint8_t> encode_cmd_info(const Tables& tables, const Identifier& identifier, const Format& format) {
    const std::uint64_t n = tables.models.size();
    fits(n, 0xFF, "models:");
    std::vector<std::uint8_t> out;
    std::size_t total = 25 + 5 * n + get_table_size(tables.voice_index_table) + 4;
    for (const ModelOutput& m : tables.models) total += get_model_size(m, format);
    out.reserve(total);
    put16(out, static_cast<std::uint64_t>(format.version), "version");
    out.insert(out.end(), identifier.begin(), identifier.end());

    std::uint64_t first_head;
    if (format.shared_voice_list) {
        const std::uint64_t voice_offset = 25 + 5 * n;
        put16(out, tables.voice_index_table.size(), "voice entries:");
        put32(out, voice_offset, "offset");
        put8(out, n, "models:");
        first_head = voice_offset + get_table_size(tables.voice_index_table);
    } else {
        put8(out, n, "models:");
        first_head = 19 + 5 * n;
    }

    std::uint64_t h = first_head;
    for (const ModelOutput& m : tables.models) {
        put8(out, static_cast<std::uint64_t>(m.ID), "model ID");
        put32(out, h, "offset");
        h += get_model_size(m, format);
    }
    if (format.shared_voice_list) output_table(out, tables.voice_index_table);

    h = first_head;
    for (const ModelOutput& m : tables.models) {
        output_model(out, m, h, format);
        h += get_model_size(m, format);
    }

    std::uint64_t sum = 0;
    for (std::uint8_t b : out) sum += b;
    qz::log::info("{}{}", msg::kChecksum, sum);
    put32(out, sum, "checksum");
    return out;
}

}  // namespace qz::cmd_info
