#pragma once
#include <string>

namespace qz::cmd_info {

// Corrects the semantic identifiers of the command workbook at `input_path`
// from the label workbook; rewrites the workbook only when something changed.
void correct_semantic_id(const std::string& input_path);

}  // namespace qz::cmd_info
