#pragma once
// Synthetic ASR models: some content, a "DNN_OUTP" block and the info
// structure describing it at the end of the file.
#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

struct InfoSlot {
    std::string name;  // up to 8 bytes, zero-padded
    std::int32_t start = 0;
    std::int32_t size = 0;
};

// The 180-byte info structure.
std::vector<std::uint8_t> make_info_struct(const std::vector<InfoSlot>& slots, int max_count = -1,
                                           const std::string& key = "ADDEDFILE");

// content | dnn_block | info structure with a "FEATURES" slot and the
// "DNN_OUTP" slot describing dnn_block.
std::vector<std::uint8_t> make_asr_model(const std::vector<std::uint8_t>& content,
                                         const std::vector<std::uint8_t>& dnn_block);

// `size` bytes of filler with "<prun_table>" and `tail` (8 bytes) at `at`.
std::vector<std::uint8_t> content_with_marker(std::size_t size, std::size_t at, const std::string& tail = "ABCDEFGH");

}  // namespace qz::test
