#pragma once
// The in-memory models read from a command workbook.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/cmd_info/values.h"

namespace qz::cmd_info {

enum class SelectType { Random, UserDefine };

// A cell that holds no integer where a later step needs one: the error that
// step reports, carried from the reading. `shown` is the cell's value as the
// reports show it.
struct NotAnInteger {
    std::string shown;
};
using IntegerOrFault = std::variant<Integer, NotAnInteger>;

struct Command {
    std::optional<Integer> ID;           // nothing: the ID didn't convert (versions 2, 3)
    std::optional<Integer> semantic_id;  // nothing: "semantic id error"
    IntegerOrFault score;                // a fault only where the format checks it later (version 1)
    bool is_wakeup_word = false;
    bool is_combo = false;
    bool is_expected = false;
    bool is_unexpected = false;
    bool is_special_word = false;
    bool is_auto_play = false;
    Integer special_wait_count = 0;
    Integer function_id = 0;
    std::string string;
    SelectType select_type = SelectType::UserDefine;
    std::vector<std::vector<std::string>> voice_id;  // alternatives of voice-ID texts
    std::size_t voice_id_count = 0;
    std::string voice_group_id;
    // Stored protocol bytes: a count byte and the data, zero-filled per sheet.
    std::vector<std::uint8_t> send_data;
    std::vector<std::uint8_t> recieve_data;
    // Set while the tables are built.
    std::size_t voice_start_index = 0;
    std::size_t voice_end_index = 0;
    std::size_t index = 0;
};

struct Model {
    Integer ID = 0;
    std::string sheet;  // the sheet's name, for messages
    // The settings the tables use ("DNN ID", "ASR ID", "VOICE GROUP ID").
    std::map<std::string, IntegerOrFault> settings;
    std::vector<Command> cmd_table;
    std::size_t max_send_data_len = 0;
    std::size_t max_recieve_data_len = 0;
};

using Identifier = std::array<std::uint8_t, 16>;

}  // namespace qz::cmd_info
