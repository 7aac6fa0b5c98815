#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "workbook/workbook.h"

namespace qz::cmd_info {

using workbook::Cell;
using workbook::Sheet;
using workbook::Workbook;
using workbook::WorkbookError;

// File name of the label workbook in the toolkit's resource folder.
inline constexpr const char* LABEL_WORKBOOK_NAME = "语义标签.xlsx";

// Command word -> semantic identifier, from the label workbook. Words and
// identifiers keep the kind they were stored as: a text never matches a number.
class LabelMap {
public:
    void set(const Cell& word, const Cell& semantic_id);
    // The identifier for a command-word cell, or nullptr.
    const Cell* find(const Cell& word) const;
    std::size_t size() const { return texts_.size() + numbers_.size(); }

private:
    std::map<std::string, Cell> texts_;
    std::map<double, Cell> numbers_;
};

// The label map of a label workbook: its fourth sheet, rows from the second
// on, command word in the second column and identifier in the third; a later
// row wins over an earlier one. Throws qz::Error when the sheet is missing.
LabelMap make_label_map(const Workbook& labels, const std::string& label_name);

// Writes the mapped identifier into every "命令词语义ID" cell whose
// "命令词" is in the map and whose value differs; returns whether any cell
// changed. Throws qz::Error naming the sheet when a column is missing.
bool apply_label_map(Workbook& book, const LabelMap& labels, const std::string& book_name);

// Corrects the semantic identifiers of the command workbook at `input_path`
// from the label workbook; rewrites the workbook only when something changed.
void correct_semantic_id(const std::string& input_path);
// The same with a label workbook of the caller's choice.
void correct_semantic_id(const std::string& input_path, const std::filesystem::path& label_path);

}  // namespace qz::cmd_info
