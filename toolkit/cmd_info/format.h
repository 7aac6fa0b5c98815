#pragma once
// What differs between the three command-information format versions, as data.
#include <string>
#include <vector>

namespace qz::cmd_info {

// The columns a command sheet may have.
enum class Key {
    m_name,
    m_id,
    string,
    ID,
    semantic_id,
    score,
    is_wakeup_word,
    is_combo,
    is_expected,
    is_unexpected,
    special_wait_count,
    function_id,
    send_data,
    recieve_data,
    is_auto_play,
    select_type,
    voice_first,  // voice1_id / voice0_id: the voice cells start here
};
inline constexpr int kKeyCount = static_cast<int>(Key::voice_first) + 1;

struct Column {
    Key key;
    const char* header;
};

enum class MissingColumnReport { StandardError, StandardOutput, ErrorLog };

struct Format {
    int version;
    // Every required column, in the order their presence is tested.
    std::vector<Column> columns;
    // Identifier: characters between the braces, and whether the 16-byte
    // cut keeps whole characters.
    int identifier_max_chars;
    bool identifier_whole_chars;
    bool duplicate_check;        // unless --no-cmd-id-duplicate-check
    bool score_on_read;          // score converted and range-tested per row
    bool keep_empty_voice_pieces;
    bool lenient_id;             // an ID that doesn't convert is reported and the row kept
    bool empty_ids_read_zero;    // empty semantic / function id cells read 0
    bool protocol_columns;       // function id, auto-play flag, send/receive bytes
    bool voice_group_setting;    // "VOICE GROUP ID" in the model head
    bool shared_voice_list;      // one voice list for all models, after the file head
    MissingColumnReport missing_column;
    const char* missing_column_gap;  // between the message and the header
    const char* malformed_prefix;
    const char* no_input_message;
    bool discovery_prefers_xlsx;
    bool probe_xlsx;
    bool print_input_path;
};

// The format of a version (1, 2 or 3); nullptr for any other.
const Format* find_format(long long version);

// The versions that exist, as text: "1, 2 and 3".
std::string format_versions_text();

}  // namespace qz::cmd_info
