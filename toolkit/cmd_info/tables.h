#pragma once
// Building the byte tables of the command-information file from the models.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"

namespace qz::cmd_info {

// Flags byte of a command entry.
inline constexpr std::uint8_t IS_WAKEUP_WORD = 1;
inline constexpr std::uint8_t IS_COMBO_WORD = 2;
inline constexpr std::uint8_t IS_EXPECTED_WORD = 4;
inline constexpr std::uint8_t IS_UNEXPECTED_WORD = 8;
inline constexpr std::uint8_t IS_SPECIAL_WORD = 16;
inline constexpr std::uint8_t IS_AUTO_PLAY = 32;

// A table: its entries, each already encoded (little-endian), kept back to
// back in one buffer.
class Table {
public:
    // The buffer to append an entry's bytes to; end_entry() closes the entry.
    std::vector<std::uint8_t>& bytes_for_entry() { return bytes_; }
    void end_entry() { ends_.push_back(static_cast<std::uint32_t>(bytes_.size())); }
    void push_back(std::span<const std::uint8_t> entry) {
        bytes_.insert(bytes_.end(), entry.begin(), entry.end());
        end_entry();
    }
    void reserve(std::size_t entries, std::size_t bytes) {
        ends_.reserve(entries);
        bytes_.reserve(bytes);
    }

    std::size_t size() const { return ends_.size(); }  // entries
    bool empty() const { return ends_.empty(); }
    std::span<const std::uint8_t> operator[](std::size_t i) const {
        std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::span<const std::uint8_t>(bytes_).subspan(begin, ends_[i] - begin);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    // Where each entry ends. A table fits 32-bit offsets: the file stores
    // them as such, and no workbook holds 4 GiB of one kind of entry.
    std::vector<std::uint32_t> ends_;
};

std::size_t get_table_size(const Table& table);

// One voice-list working entry.
struct VoiceEntry {
    bool is_start = false;
    SelectType select_type = SelectType::UserDefine;
    std::size_t selectable_count = 0;
    std::size_t sel_index = 0;
    std::string_view ID;  // the voice-ID text (in the command); "0" for a command without voices
};

struct ModelOutput {
    Integer ID = 0;
    Table command_table;
    Table special_table;
    Table cmd_str_index_table;
    Table cmd_str_table;
    Table voice_index_table;   // format version 1: the model's own voice list
    Table send_data_table;     // format version 3
    Table recieve_data_table;  // format version 3
    std::size_t max_send_data_len = 0;
    std::size_t max_recieve_data_len = 0;
    std::uint16_t dnn_id = 0;
    std::uint16_t asr_id = 0;
    std::uint16_t voice_group_id = 0;
};

struct Tables {
    std::vector<ModelOutput> models;
    Table voice_index_table;  // format versions 2 and 3: one list for all models
};

// Builds every table of every model; a value that doesn't convert or fit
// its field throws qz::Error naming the sheet and the command.
Tables process(std::vector<Model>& models, const Format& format);

// The selection word of a voice entry.
std::uint16_t selection_word(const VoiceEntry& entry);

}  // namespace qz::cmd_info
