/*
 * Turns each sheet of a command workbook into a Model, with the differences between versions taken
 * from the Format. For one sheet, the header row is mapped to column numbers, the model settings
 * are collected, and then the rows below are parsed one by one until a blank row. A bad cell
 * throws RowError inside the row parser; read_model catches it, prints the row and sheet, and
 * raises ExitRequest. Protocol bytes are padded last, because their common length is known only
 * after the final row. Two helpers derive an identifier from a file name and a model ID from a
 * sheet name.
 */
#include "toolkit/cmd_info/sheet_reader.h"

#include <fmt/format.h>

#include <array>
#include <set>

#include "toolkit/log/debug_log.h"
#include "toolkit/log/logger.h"
#include "toolkit/cmd_info/messages.h"
#include "toolkit/error.h"

namespace qz::cmd_info {
namespace {

// A row that can't be read; `line` is the describing line of the report.
struct RowError {
    // Holds no position: read_model adds the row number and sheet name when it prints this.
    std::string line;
};

// Gives, for example, ('duplicated command id!', 7).
std::string pair_text(const char* text, const std::string& value) { return fmt::format("('{}', {})", text, value); }

std::string invalid(const char* header, const Cell& cell) {
    if (cell.kind == Cell::Kind::Empty) return fmt::format("invalid value for {}: empty cell", header);
    return fmt::format("invalid value for {}: {}", header, value_repr(cell));
}

// '"<header>"<suffix>', the wording of format version 3's reports.
std::string quoted(const char* header, const char* suffix) { return fmt::format("\"{}\"{}", header, suffix); }

// The match is exact, so "yes", "YES " and a number all count as no.
bool is_yes(const Cell& c) { return c.kind == Cell::Kind::Text && c.text == "YES"; }

// A blank can arrive as an Empty cell or as an empty text, depending on the read options, so both
// are tested.
bool is_empty_value(const Cell& c) {
    return c.kind == Cell::Kind::Empty || (c.kind == Cell::Kind::Text && c.text.empty());
}

// Two digits make one byte, high digit first: "A50f" gives A5 and 0F. An odd length, a space or an
// "0x" prefix gives nullopt, while an empty text succeeds with no bytes.
std::optional<std::vector<std::uint8_t>> parse_hex_bytes(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Reads one sheet. map_columns must have returned nullptr before any access by Key, since the
// column numbers come from it. Sheet, format and options are held by reference and must outlive
// the reader.
class SheetReader {
public:
    SheetReader(const Sheet& sheet, const Format& format, const ReadOptions& options)
        : sheet_(sheet), format_(format), options_(options) {
        empty_text_.kind = Cell::Kind::Text;
    }

    // The cell as the sheet reader sees it (an .xls blank is an empty text).
    const Cell& at(std::size_t row, std::size_t col) const {
        // Both results are references, to the sheet's cell or to the member blank, so callers may
        // keep a pointer while the reader and the sheet live.
        const Cell& c = sheet_.cell(row, col);
        if (c.kind == Cell::Kind::Empty && options_.empty_cell_is_text) return empty_text_;
        return c;
    }
    // Yields kNone for a key the format doesn't list, so such a key must not be passed on to a
    // cell access.
    std::size_t col(Key k) const { return columns_[static_cast<int>(k)]; }
    const Cell& at(std::size_t row, Key k) const { return at(row, col(k)); }

    // Fills the column map; returns the first missing column, if any.
    const Column* map_columns() {
        columns_.fill(kNone);
        // Headers must match exactly, without stripping. If a header occurs twice, the rightmost
        // column wins.
        for (std::size_t c = 0; c < sheet_.cols; ++c) {
            const Cell& h = sheet_.cell(0, c);
            if (h.kind != Cell::Kind::Text) continue;
            for (const Column& column : format_.columns)
                if (h.text == column.header) columns_[static_cast<int>(column.key)] = c;
        }
        // The first gap in the format's own order is reported, whatever the sheet's order. The
        // pointer refers into the format's vector.
        for (const Column& column : format_.columns)
            if (col(column.key) == kNone) return &column;
        return nullptr;
    }

    void read_settings(Model& model) const {
        // Runs over all rows, including those below the blank row that ends the commands. A
        // repeated name replaces the earlier value, and a name found here replaces the default set
        // by read_model.
        for (std::size_t r = 0; r < sheet_.rows; ++r) {
            const Cell& name = at(r, Key::m_name);
            if (name.kind != Cell::Kind::Text) continue;  // only text names are ever looked up
            model.settings[strip(name.text)] = at(r, Key::m_id);
        }
    }

    bool row_filled(std::size_t r, bool without_model_cells) const {
        for (std::size_t c = 0; c < sheet_.cols; ++c) {
            // Settings share rows with commands; leaving out their two columns shows whether the
            // row holds anything of a command.
            if (without_model_cells && (c == col(Key::m_name) || c == col(Key::m_id))) continue;
            if (is_filled(sheet_.cell(r, c))) return true;
        }
        return false;
    }

    // Reads one command row; throws RowError. `out` receives the lenient ID report.
    Command parse_row(std::size_t r, std::set<Integer>& seen, std::ostream& out) const {
        Command cmd;
        const bool v3 = format_.protocol_columns;

        // ID
        const Cell& id_cell = at(r, Key::ID);
        cmd.ID = cell_integer(id_cell);
        // With lenient_id the failure is only printed and the command goes on without an ID;
        // otherwise the row is refused.
        if (!cmd.ID) {
            if (!format_.lenient_id) throw RowError{invalid("命令词ID", id_cell)};
            out << invalid("命令词ID", id_cell) << '\n';
        }
        // IDs are compared after conversion, and one that didn't convert takes no part. With the
        // check switched off by option, duplicates pass and the insert simply has no effect.
        if (format_.duplicate_check && cmd.ID) {
            if (!options_.no_cmd_id_duplicate_check && seen.count(*cmd.ID)) {
                qz::log::error("{}{}", msg::kDuplicatedLog, *cmd.ID);
                throw RowError{pair_text(msg::kDuplicated, std::to_string(*cmd.ID))};
            }
            seen.insert(*cmd.ID);
        }

        // Semantic and function identifiers
        cmd.semantic_id = read_identifier(r, Key::semantic_id, "命令词语义ID");
        if (v3) {
            cmd.function_id = read_identifier(r, Key::function_id, "功能实现").value_or(0);
            // 65535 is the largest value accepted, the most that 16 bits hold.
            if (cmd.function_id > 65535) throw RowError{quoted("功能实现", msg::kOutOfValidRange)};
        }

        // Score
        cmd.score_cell = at(r, Key::score);
        if (format_.score_on_read || v3) {
            cmd.score = cell_integer(cmd.score_cell);
            if (!cmd.score) {
                if (v3) {
                    qz::log::error("{}", quoted("置信度", msg::kIllegalValue));
                    throw RowError{quoted("置信度", msg::kIllegalValue)};
                }
                throw RowError{invalid("置信度", cmd.score_cell)};
            }
            // The bounds are inclusive: 0 and 255 pass, 256 stops the row. Without score_on_read
            // no range is tested here.
            if (format_.score_on_read && (*cmd.score < 0 || *cmd.score > 255)) {
                qz::log::error("{}", msg::kScoreOutOfRangeLog);
                throw RowError{pair_text(msg::kScoreOutOfRange, value_repr(cmd.score_cell))};
            }
        }

        // Flags
        cmd.is_wakeup_word = is_yes(at(r, Key::is_wakeup_word));
        cmd.is_combo = is_yes(at(r, Key::is_combo));
        cmd.is_expected = is_yes(at(r, Key::is_expected));
        cmd.is_unexpected = is_yes(at(r, Key::is_unexpected));
        // These columns are mapped only for formats that list them, so reading them
        // unconditionally would use kNone as a column.
        if (v3) {
            cmd.is_auto_play = is_yes(at(r, Key::is_auto_play));
            cmd.send_data = read_protocol(r, Key::send_data, "识别发送协议", msg::kSendOverflow);
            cmd.recieve_data = read_protocol(r, Key::recieve_data, "接收控制协议", msg::kRecieveOverflow);
        }

        // Special-word count
        const Cell& count_cell = at(r, Key::special_wait_count);
        auto count = cell_integer(count_cell);
        if (!count) {
            if (v3) {
                qz::log::error("{}", quoted("特殊词计数", msg::kIllegalValue));
                throw RowError{quoted("特殊词计数", msg::kIllegalValue)};
            }
            throw RowError{invalid("特殊词计数", count_cell)};
        }
        cmd.special_wait_count = *count;
        // Any count other than 0 marks a special word.
        cmd.is_special_word = *count != 0;

        // Command word and voice selection
        const Cell& word = at(r, Key::string);
        // A word typed as a number is refused rather than converted to text.
        if (word.kind != Cell::Kind::Text) throw RowError{invalid("命令词", word) + " (not a text)"};
        cmd.string = strip(word.text);
        const Cell& type = at(r, Key::select_type);
        cmd.select_type =
            type.kind == Cell::Kind::Text && type.text == "随机" ? SelectType::Random : SelectType::UserDefine;

        read_voices(r, cmd);
        return cmd;
    }

    // Fills the stored protocol bytes of a sheet's commands to the longest.
    static void pad_protocol(Model& model) {
        // Two passes are needed, since the longest entry must be known before any is filled. The
        // lengths include the count byte: {2, A5, 5A} beside {1, 01} turns the latter into {1, 01,
        // 00}, and the count still tells how many bytes are data.
        for (const Command& c : model.cmd_table) {
            model.max_send_data_len = std::max(model.max_send_data_len, c.send_data.size());
            model.max_recieve_data_len = std::max(model.max_recieve_data_len, c.recieve_data.size());
        }
        for (Command& c : model.cmd_table) {
            c.send_data.resize(model.max_send_data_len, 0);
            c.recieve_data.resize(model.max_recieve_data_len, 0);
        }
    }

private:
    // The largest size_t value, which can't be a real column index.
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // A semantic or function identifier: hexadecimal when the second
    // character is x/X, else decimal; a number is truncated.
    std::optional<Integer> read_identifier(std::size_t r, Key key, const char* header) const {
        const Cell& c = at(r, key);
        const bool v3 = format_.protocol_columns;
        // Must come before the length test below, which would refuse an empty text.
        if (format_.empty_ids_read_zero && is_empty_value(c)) return 0;
        if (c.kind == Cell::Kind::Number) {
            auto v = truncate_number(c.number);
            if (!v) throw RowError{invalid(header, c)};
            return v;
        }
        // The base is chosen from the second character, so a text needs at least two: the text "7"
        // is refused, the number 7 is not.
        if (c.kind != Cell::Kind::Text || char_count(c.text) < 2) throw RowError{invalid(header, c)};
        char32_t second = char_at(c.text, 1);
        // "0x1F" is parsed in base 16 and "31" in base 10.
        auto v = parse_integer_text(c.text, second == 'x' || second == 'X' ? 16 : 10);
        if (v) return v;
        if (v3) {
            qz::log::error("{}", quoted(header, msg::kIllegalValue));
            throw RowError{quoted(header, msg::kIllegalValue)};
        }
        // Reached only without protocol columns: the error is logged, the row is kept, and the
        // command has no semantic identifier.
        qz::log::error("{}", msg::kSemanticIdError);
        return std::nullopt;
    }

    std::vector<std::uint8_t> read_protocol(std::size_t r, Key key, const char* header, const char* overflow) const {
        const Cell& c = at(r, key);
        // Stays empty for a blank cell, which then parses to no bytes and is stored as the single
        // count byte 0.
        std::string text;
        if (c.kind == Cell::Kind::Text) text = c.text;
        else if (c.kind != Cell::Kind::Empty) throw RowError{invalid(header, c)};
        auto bytes = parse_hex_bytes(text);
        if (!bytes) throw RowError{invalid(header, c)};
        // The count byte is included, so 12 data bytes fill the limit of 13 exactly.
        if (bytes->size() + 1 > 13) throw RowError{overflow};
        // The size is taken before the insertion, so the count covers the data and not itself.
        bytes->insert(bytes->begin(), static_cast<std::uint8_t>(bytes->size()));
        return *bytes;
    }

    void read_voices(std::size_t r, Command& cmd) const {
        std::vector<const Cell*>& cells = voice_cells_;
        cells.clear();
        // Every column from the first voice header to the sheet's right edge is a voice cell,
        // whatever its own header says; blanks between them are skipped.
        for (std::size_t c = col(Key::voice_first); c < sheet_.cols; ++c) {
            if (c == col(Key::m_name) || c == col(Key::m_id)) continue;  // emptied before
            const Cell& v = at(r, c);
            if (!is_empty_value(v)) cells.push_back(&v);
        }
        // The limit applies to filled cells, not to the pieces inside them: 127 pass, 128 don't.
        if (cells.size() > 127) {
            qz::log::error("{}", msg::kTooMarchVoice);
            throw RowError{pair_text(msg::kTooMarchVoice, std::to_string(cells.size()))};
        }
        cmd.voice_id.reserve(cells.size());
        // Each cell becomes one alternative, and "+" splits it into pieces. "12+34" followed by
        // the number 56 gives {{12, 34}, {56}}, a count of 3 and the group ID "12+34s56".
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const Cell& v = *cells[i];
            std::vector<std::string> alternative;
            if (i > 0) cmd.voice_group_id += 's';
            if (v.kind == Cell::Kind::Number) {
                auto text = integer_part_text(v.number);
                if (!text) throw RowError{invalid("播报音", v)};
                alternative.push_back(*text);
                cmd.voice_group_id += *text;
            } else {
                std::size_t start = 0;
                while (true) {
                    std::size_t plus = v.text.find('+', start);
                    std::string piece = v.text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
                    // "1++2" gives three pieces when empty ones are kept and two otherwise. The
                    // group ID takes the cell's text unsplit in both cases.
                    if (!piece.empty() || format_.keep_empty_voice_pieces) alternative.push_back(std::move(piece));
                    if (plus == std::string::npos) break;
                    start = plus + 1;
                }
                cmd.voice_group_id += v.text;
            }
            cmd.voice_id_count += alternative.size();
            cmd.voice_id.push_back(std::move(alternative));
        }
    }

    const Sheet& sheet_;
    const Format& format_;
    const ReadOptions& options_;
    Cell empty_text_;
    // Mutable because the parsing methods are const; as they write to it, one reader must not
    // parse rows on two threads at once.
    mutable std::vector<const Cell*> voice_cells_;  // read_voices' list, kept from row to row
    std::array<std::size_t, kKeyCount> columns_{};
};

// One line for the debug log; an ID or semantic identifier that is absent shows as "None".
std::string dump(const Command& c) {
    std::string voices;
    for (const auto& alt : c.voice_id) {
        voices += voices.empty() ? "[" : ", [";
        for (std::size_t k = 0; k < alt.size(); ++k) voices += (k ? ", " : "") + alt[k];
        voices += "]";
    }
    return fmt::format(
        "command: ID={} semantic_id={} score={} wakeup={} combo={} expected={} unexpected={} special={} "
        "special_wait_count={} string={} select_type={} voice_id=[{}] voice_id_count={} voice_group_id={}",
        c.ID ? std::to_string(*c.ID) : "None", c.semantic_id ? std::to_string(*c.semantic_id) : "None",
        value_repr(c.score_cell), c.is_wakeup_word, c.is_combo, c.is_expected, c.is_unexpected, c.is_special_word,
        c.special_wait_count, c.string, c.select_type == SelectType::Random ? "random" : "user define", voices,
        c.voice_id_count, c.voice_group_id);
}

}  // namespace

// Takes the text in braces from a file name and stores up to 16 bytes of it, with zeros after a
// shorter one. If no braces match, all 16 bytes are zero.
Identifier make_identifier(std::string_view file_name, const Format& format) {
    Identifier id{};
    // Leftmost "{", then the longest run of 1..max characters (no line
    // break) that is followed by "}".
    std::vector<std::pair<std::size_t, std::size_t>> chars;  // byte offset, length
    // The length limit counts characters but the cut counts bytes, so the position and byte length
    // of each character are recorded first.
    for (std::size_t i = 0; i < file_name.size();) {
        std::size_t start = i;
        next_char(file_name, i);
        chars.emplace_back(start, i - start);
    }
    auto is_char = [&](std::size_t k, char c) { return chars[k].second == 1 && file_name[chars[k].first] == c; };
    const std::size_t max = static_cast<std::size_t>(format.identifier_max_chars);
    for (std::size_t open = 0; open < chars.size(); ++open) {
        if (!is_char(open, '{')) continue;
        std::size_t limit = 0;  // characters available before a line break
        while (limit < max && open + 1 + limit < chars.size() && !is_char(open + 1 + limit, '\n')) ++limit;
        // Trying the longest run first lets a later brace win: "{ab}c}" gives "ab}c" if the limit
        // allows four characters. The run has at least one character, so "{}" alone doesn't match,
        // and the search moves on to the next opening brace.
        for (std::size_t len = limit; len >= 1; --len) {
            std::size_t close = open + 1 + len;
            if (close < chars.size() && is_char(close, '}')) {
                std::size_t from = chars[open + 1].first;
                std::size_t to = chars[close].first;
                std::size_t take = std::min<std::size_t>(to - from, 16);
                if (format.identifier_whole_chars) {
                    // Keep whole characters only.
                    std::size_t whole = 0;
                    // With six characters of 3 bytes each, the sixth would end at 18, so 15 bytes
                    // are kept; the plain cut would take 16 and split it.
                    for (std::size_t k = open + 1; k < close; ++k) {
                        std::size_t end = chars[k].first + chars[k].second - from;
                        if (end > 16) break;
                        whole = end;
                    }
                    take = whole;
                }
                std::copy_n(file_name.begin() + static_cast<std::ptrdiff_t>(from), take, id.begin());
                return id;
            }
        }
    }
    return id;
}

// Finds the first "<", one to three digits and ">" in the name: "abc<12>" gives 12. "<1234>"
// doesn't match and the search continues, but "<300>" matches and ends it with 0, as do names
// without a match.
Integer model_id_from_sheet_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '<') continue;
        std::size_t j = i + 1;
        Integer value = 0;
        while (j < name.size() && j - i - 1 < 3 && name[j] >= '0' && name[j] <= '9') value = value * 10 + (name[j++] - '0');
        if (j > i + 1 && j < name.size() && name[j] == '>') return value > 255 ? 0 : value;
    }
    return 0;
}

// Models keep the order of the sheets. An exception from one sheet passes through, so the caller
// gets all models or none.
std::vector<Model> read_models(const Workbook& book, const Format& format, const ReadOptions& options,
                               std::ostream& out, std::ostream& err) {
    std::vector<Model> models;
    for (const Sheet& sheet : book.sheets) models.push_back(read_model(sheet, format, options, out, err));
    return models;
}

Model read_model(const Sheet& sheet, const Format& format, const ReadOptions& options, std::ostream& out,
                 std::ostream& err) {
    qz::log::info("{}", sheet.name);
    Model model;
    model.ID = model_id_from_sheet_name(sheet.name);
    model.sheet = sheet.name;
    // Set before the sheet is read, so that lookups find these names even if the sheet omits them.
    model.settings = {{"DNN ID", Cell::make_number(0)}, {"ASR ID", Cell::make_number(0)}};
    if (format.voice_group_setting) model.settings["VOICE GROUP ID"] = Cell::make_number(0);
    // Starts empty for each sheet, so the same ID may occur in two sheets.
    std::set<Integer> seen;  // command IDs of this sheet

    // The header lookup reads row 0, and the reserve below would wrap around at rows - 1.
    if (sheet.rows == 0) throw qz::Error(fmt::format("sheet {} has no rows", sheet.name));
    SheetReader reader(sheet, format, options);
    if (const Column* missing = reader.map_columns()) {
        bool model_column = missing->key == Key::m_name || missing->key == Key::m_id;
        std::string line = fmt::format("{}{}{}", model_column ? msg::kMissingModelColumn : msg::kMissingCommandColumn,
                                       format.missing_column_gap, missing->header);
        // Which sheet, and what its header row must hold, on the same stream.
        const std::string where =
            fmt::format("sheet \"{}\" has no column \"{}\" in its first row (the header row)", sheet.name, missing->header);
        switch (format.missing_column) {
            case MissingColumnReport::StandardError:
                err << line << '\n' << where << '\n';
                break;
            case MissingColumnReport::StandardOutput:
                out << line << '\n' << where << '\n';
                break;
            case MissingColumnReport::ErrorLog:
                qz::log::error("{}", line);
                qz::log::error("{}", where);
                break;
        }
        out.flush();
        err.flush();
        throw qz::ExitRequest{1};
    }
    reader.read_settings(model);
    model.cmd_table.reserve(sheet.rows - 1);

    for (std::size_t r = 1; r < sheet.rows; ++r) {
        // A wholly blank row ends the commands, even if filled rows follow. A row with only model
        // cells is passed over by the next test and doesn't end them.
        if (!reader.row_filled(r, false)) break;
        if (!reader.row_filled(r, true)) continue;
        try {
            // The command is added only once its row has parsed completely.
            model.cmd_table.push_back(reader.parse_row(r, seen, out));
        } catch (const RowError& e) {
            out << format.malformed_prefix << e.line << '\n'
                << fmt::format(fmt::runtime(msg::kErrorFormat), r + 1, sheet.name) << '\n';
            out.flush();
            throw qz::ExitRequest{1};
        }
        // Tested first so that the text isn't built for each row when debug output is off.
        if (qz::log::debug_wanted()) qz::log::debug("{}", dump(model.cmd_table.back()));
    }
    if (format.protocol_columns) SheetReader::pad_protocol(model);
    return model;
}

}  // namespace qz::cmd_info
