// The start of a prompt file, as load() reads it (up to 30 bytes), then the
// retagging that main() applies. Input: the file's bytes; when there are more
// than 18, bytes 10..17 also give a (possibly huge) file length to exercise
// the size checks.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/le.h"
#include "common/error.h"
#include "toolkit/id3_editor/mp3_id3v2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    std::span<const std::uint8_t> first = bytes.first(size < 30 ? size : 30);
    for (std::uint64_t file_size : {std::uint64_t{size}, size > 18 ? qz::le::get_u64(data + 10) : std::uint64_t{size}}) {
        try {
            qz::id3_editor::Mp3Id3V2 mp3("fuzz.mp3", first, file_size);
            if (mp3.old_size() > file_size) __builtin_trap();
            mp3.clear();
            mp3.add_private(file_size & 0xFFFFFFFF);
            std::vector<std::uint8_t> tag = mp3.encode();
            if (tag.size() != 30 || mp3.total() != file_size - mp3.old_size() + 30) __builtin_trap();
            if (qz::le::get_u32(tag.data() + 22) != mp3.total()) __builtin_trap();
        } catch (const qz::Error&) {
        }
    }
    return 0;
}
