#pragma once
// The layout of the command-information file (format versions 1 to 3).
#include <cstdint>
#include <vector>

#include "toolkit/cmd_info/format.h"
#include "toolkit/cmd_info/model.h"
#include "toolkit/cmd_info/tables.h"

namespace qz::cmd_info {

std::size_t get_model_head_size(const Format& format);
std::size_t get_model_size(const ModelOutput& model, const Format& format);

// The whole file, checksum included. A count, offset or size that doesn't
// fit its field throws qz::Error (nothing has been written then).
std::vector<std::uint8_t> encode_cmd_info(const Tables& tables, const Identifier& identifier, const Format& format);

}  // namespace qz::cmd_info
