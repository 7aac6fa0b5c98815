/*
 * Builds synthetic model files as byte vectors for tests. make_asr_model joins content and block,
 * then appends the info structure it gets from make_info_struct, so both slots are computed from
 * the two input sizes. content_with_marker supplies filler that can serve as the content.
 */
#include "model_builder.h"

#include <algorithm>
#include <cstring>

namespace qz::test {
namespace {
// Little-endian, low byte first; b must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
}  // namespace

std::vector<std::uint8_t> make_info_struct(const std::vector<InfoSlot>& slots, int max_count, const std::string& key) {
    std::vector<std::uint8_t> b(180, 0);
    std::memcpy(b.data(), key.data(), std::min<std::size_t>(key.size(), 9));
    // A negative max_count means the real slot count; any other value is stored as given, so it
    // may disagree with the slots.
    b[12] = static_cast<std::uint8_t>(max_count < 0 ? static_cast<int>(slots.size()) : max_count);
    // Ten slots fill the layout exactly: names from 13, starts from 100, sizes from 140 up to 180.
    for (std::size_t i = 0; i < slots.size() && i < 10; ++i) {
        std::memcpy(b.data() + 13 + 8 * i, slots[i].name.data(), std::min<std::size_t>(slots[i].name.size(), 8));
        put32(b, 100 + 4 * i, slots[i].start);
        put32(b, 140 + 4 * i, slots[i].size);
    }
    return b;
}

std::vector<std::uint8_t> make_asr_model(const std::vector<std::uint8_t>& content,
                                         const std::vector<std::uint8_t>& dnn_block) {
    std::vector<std::uint8_t> file = content;
    file.insert(file.end(), dnn_block.begin(), dnn_block.end());
    // With 100 content bytes and a 20-byte block, DNN_OUTP gets start 100 and size 20.
    auto info = make_info_struct({{"FEATURES", 0, static_cast<std::int32_t>(content.size())},
                                  {"DNN_OUTP", static_cast<std::int32_t>(content.size()),
                                   static_cast<std::int32_t>(dnn_block.size())}});
    file.insert(file.end(), info.begin(), info.end());
    return file;
}

std::vector<std::uint8_t> content_with_marker(std::size_t size, std::size_t at, const std::string& tail) {
    std::vector<std::uint8_t> b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>('a' + i % 26);
    std::string marker = "<prun_table>" + tail;
    // The marker is cut at the end of the buffer: at = size - 5 leaves just "<prun".
    for (std::size_t i = 0; i < marker.size() && at + i < size; ++i) b[at + i] = static_cast<std::uint8_t>(marker[i]);
    return b;
}

}  // namespace qz::test
