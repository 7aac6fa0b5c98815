/*
 * Overwrites semantic identifiers in a command workbook with those a label workbook gives for the
 * same words. The label sheet is first turned into a lookup map, then the whole command workbook
 * is loaded into memory, each of its sheets is patched there, and the result is saved only if some
 * cell changed. A failure in reading, or a sheet without the needed columns, surfaces as qz::Error
 * before anything is written.
 */
#include "toolkit/cmd_info/semantic_id.h"

#include <optional>

#include "toolkit/log/logger.h"
#include "workbook/xls_reader.h"
#include "workbook/xls_writer.h"
#include "workbook/xlsx_reader.h"
#include "toolkit/error.h"
#include "toolkit/resources.h"
#include "common/path_text.h"

namespace qz::cmd_info {
namespace {

constexpr const char* WORD_HEADER = "命令词";
constexpr const char* SEMANTIC_ID_HEADER = "命令词语义ID";
constexpr std::size_t LABEL_SHEET = 3;  // the fourth sheet
constexpr std::size_t LABEL_WORD_COLUMN = 1, LABEL_ID_COLUMN = 2;

// A difference in kind alone counts as a change: a text "12" is replaced when the label holds the
// number 12.
bool same_value(const Cell& a, const Cell& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Cell::Kind::Number) return a.number == b.number;
    return a.text == b.text;
}

// First column of the header row whose cell is exactly `header`.
std::optional<std::size_t> find_column(const Sheet& sheet, const char* header) {
    // The loop reads row 0, so a sheet without rows must leave here; the caller then reports the
    // column as missing.
    if (sheet.rows == 0) return std::nullopt;
    for (std::size_t c = 0; c < sheet.cols; ++c) {
        const Cell& cell = sheet.cell(0, c);
        if (cell.kind == Cell::Kind::Text && cell.text == header) return c;
    }
    return std::nullopt;
}

}  // namespace

// A word of any other kind is dropped silently.
void LabelMap::set(const Cell& word, const Cell& semantic_id) {
    if (word.kind == Cell::Kind::Text) texts_[word.text] = semantic_id;
    if (word.kind == Cell::Kind::Number) numbers_[word.number] = semantic_id;
}

// The pointer refers to an entry inside the map, so it must not outlive the LabelMap. Numbers
// match by exact double equality.
const Cell* LabelMap::find(const Cell& word) const {
    if (word.kind == Cell::Kind::Text) {
        auto it = texts_.find(word.text);
        return it == texts_.end() ? nullptr : &it->second;
    }
    if (word.kind == Cell::Kind::Number) {
        auto it = numbers_.find(word.number);
        return it == numbers_.end() ? nullptr : &it->second;
    }
    return nullptr;
}

LabelMap make_label_map(const Workbook& labels, const std::string& label_name) {
    // The index is zero-based, so three sheets are too few and four are enough.
    if (labels.sheets.size() <= LABEL_SHEET)
        throw qz::Error("label workbook " + label_name + " has " + std::to_string(labels.sheets.size()) +
                        " sheet(s); the labels are on the fourth");
    const Sheet& sheet = labels.sheets[LABEL_SHEET];
    LabelMap map;
    for (std::size_t r = 1; r < sheet.rows; ++r) {
        const Cell& word = sheet.cell(r, LABEL_WORD_COLUMN);
        const Cell& id = sheet.cell(r, LABEL_ID_COLUMN);
        // A row without an identifier gives nothing to write: it must not
        // blank the command's own identifier.
        if (word.empty() || id.empty()) continue;
        map.set(word, id);
    }
    return map;
}

// Sheets are patched in turn, so a throw on a later sheet leaves earlier ones already changed in
// `book`; the caller must then discard it.
bool apply_label_map(Workbook& book, const LabelMap& labels, const std::string& book_name) {
    bool modify_flag = false;
    for (Sheet& sheet : book.sheets) {
        auto word_col = find_column(sheet, WORD_HEADER);
        auto id_col = find_column(sheet, SEMANTIC_ID_HEADER);
        for (auto [col, header] : {std::pair{word_col, WORD_HEADER}, std::pair{id_col, SEMANTIC_ID_HEADER}})
            if (!col)
                throw qz::Error(book_name + ": sheet \"" + sheet.name + "\" has no \"" + header + "\" column");
        for (std::size_t r = 1; r < sheet.rows; ++r) {
            const Cell* wanted = labels.find(sheet.cell(r, *word_col));
            // Words without a label keep their identifier, and equal values are skipped so that
            // they don't trigger a save.
            if (!wanted || same_value(sheet.cell(r, *id_col), *wanted)) continue;
            sheet.set(r, *id_col, *wanted);
            modify_flag = true;
        }
    }
    return modify_flag;
}

void correct_semantic_id(const std::string& input_path, const std::filesystem::path& label_path) {
    log::info("correct semantic id");
    LabelMap labels;
    // The labels load first, so an unreadable label workbook ends the run before the input is
    // opened.
    try {
        labels = make_label_map(workbook::read_xlsx(label_path.string()), label_path.string());
    } catch (const WorkbookError& e) {
        throw qz::Error(std::string("can't read the label workbook: ") + e.what());
    }
    Workbook copy;
    try {
        copy = workbook::read_xls(input_path);
    } catch (const WorkbookError& e) {
        throw qz::Error(e.what());
    }
    if (!apply_label_map(copy, labels, input_path)) return;
    try {
        // Written beside the input and renamed over it: the input is never
        // left half-written.
        workbook::write_xls(copy, input_path);
    } catch (const std::exception& e) {
        throw qz::Error(std::string("can't save the corrected workbook: ") + e.what());
    }
}

void correct_semantic_id(const std::string& input_path) {
    correct_semantic_id(input_path, qz::resource_dir() / qz::utf8_path(LABEL_WORKBOOK_NAME));
}

}  // namespace qz::cmd_info
