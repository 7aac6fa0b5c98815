/*
 * Keeps one constant record of settings per format version, holding the sheet columns and the
 * switches that the reading, table building and writing steps take. main() looks a record up with
 * find_format() and passes it through run() to the input search and compile(), so a version's
 * behaviour is changed here by changing its record. The records are built once at program start
 * and only read afterwards.
 */
#include "toolkit/cmd_info/format.h"

#include "toolkit/cmd_info/messages.h"

namespace qz::cmd_info {
namespace {

// The voice_first column has to stay last: columns_v2() changes its header through back().
const std::vector<Column> kColumnsV1 = {
    {Key::m_name, "模型名"},
    {Key::m_id, "模型ID"},
    {Key::string, "命令词"},
    {Key::ID, "命令词ID"},
    {Key::semantic_id, "命令词语义ID"},
    {Key::score, "置信度"},
    {Key::is_wakeup_word, "唤醒词"},
    {Key::is_combo, "组合词"},
    {Key::is_expected, "期望词"},
    {Key::is_unexpected, "不期望词"},
    {Key::special_wait_count, "特殊词计数"},
    {Key::select_type, "播报音类型"},
    {Key::voice_first, "播报音1ID"},
};

// Version 2 has the version 1 columns except that its first voice header counts from 0, so a
// column added to version 1 also appears in version 2.
std::vector<Column> columns_v2() {
    auto c = kColumnsV1;
    c.back().header = "播报音0ID";
    return c;
}

const std::vector<Column> kColumnsV3 = {
    {Key::m_name, "模型名"},
    {Key::m_id, "模型ID"},
    {Key::string, "命令词"},
    {Key::ID, "命令词ID"},
    {Key::semantic_id, "命令词语义ID"},
    {Key::score, "置信度"},
    {Key::is_wakeup_word, "唤醒词"},
    {Key::is_combo, "组合词"},
    {Key::is_expected, "期望词"},
    {Key::is_unexpected, "不期望词"},
    {Key::special_wait_count, "特殊词计数"},
    {Key::function_id, "功能实现"},
    {Key::send_data, "识别发送协议"},
    {Key::recieve_data, "接收控制协议"},
    {Key::is_auto_play, "是否自动播放提示音"},
    {Key::select_type, "播报音类型"},
    {Key::voice_first, "播报音0ID"},
};

// The column lists are defined above this array because globals within one source file are
// initialized in order of definition. Designated initializers must also follow the order of the
// members in Format. Where shared_voice_list is true, compile() holds every model until the last
// sheet is read.
const Format kFormats[] = {
    {
        .version = 1,
        .columns = kColumnsV1,
        .identifier_max_chars = 5,
        .identifier_whole_chars = false,
        .duplicate_check = true,
        .score_on_read = false,
        .keep_empty_voice_pieces = false,
        .lenient_id = false,
        .empty_ids_read_zero = false,
        .protocol_columns = false,
        .voice_group_setting = true,
        .shared_voice_list = false,
        .missing_column = MissingColumnReport::StandardError,
        .missing_column_gap = "",
        .malformed_prefix = "",
        .no_input_message = msg::kNoInputV1,
        .discovery_prefers_xlsx = false,
        .probe_xlsx = false,
        .print_input_path = false,
    },
    {
        .version = 2,
        .columns = columns_v2(),
        .identifier_max_chars = 16,
        .identifier_whole_chars = true,
        .duplicate_check = false,
        .score_on_read = true,
        .keep_empty_voice_pieces = true,
        .lenient_id = true,
        .empty_ids_read_zero = false,
        .protocol_columns = false,
        .voice_group_setting = false,
        .shared_voice_list = true,
        .missing_column = MissingColumnReport::StandardOutput,
        .missing_column_gap = " ",
        .malformed_prefix = msg::kRowPrefixV2,
        .no_input_message = msg::kNoInputV2,
        .discovery_prefers_xlsx = true,
        .probe_xlsx = true,
        .print_input_path = true,
    },
    {
        .version = 3,
        .columns = kColumnsV3,
        .identifier_max_chars = 16,
        .identifier_whole_chars = true,
        .duplicate_check = false,
        .score_on_read = false,
        .keep_empty_voice_pieces = true,
        .lenient_id = true,
        .empty_ids_read_zero = true,
        .protocol_columns = true,
        .voice_group_setting = false,
        .shared_voice_list = true,
        .missing_column = MissingColumnReport::ErrorLog,
        .missing_column_gap = " ",
        .malformed_prefix = msg::kRowPrefixV2,
        .no_input_message = msg::kNoInputV2,
        .discovery_prefers_xlsx = true,
        .probe_xlsx = true,
        .print_input_path = true,
    },
};

}  // namespace

// The pointer refers to the static array, so it stays valid for the whole run and the caller must
// not free it. An unlisted version gives nullptr, which main() turns into the version error.
const Format* find_format(long long version) {
    for (const Format& f : kFormats)
        if (f.version == version) return &f;
    return nullptr;
}

std::string format_versions_text() {
    std::string text;
    const std::size_t n = std::size(kFormats);
    // The first entry gets no separator, the last gets " and ", and those between get ", ": three
    // records give "1, 2 and 3". Testing i == 0 first keeps a single record free of a leading "
    // and ".
    for (std::size_t i = 0; i < n; ++i)
        text += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + std::to_string(kFormats[i].version);
    return text;
}

}  // namespace qz::cmd_info
