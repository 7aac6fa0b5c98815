// ID3 editing on a prompt's bytes (retag_prompt): the whole file from the
// input. It ends with the retagged file or a qz::Error; the retagged file
// starts with our tag, keeps the audio after the old tag as it was, and
// retagging it again changes nothing.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.h"
#include "toolkit/id3_editor/id3_editor.h"
#include "toolkit/log/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        qz::log::get().set_level(spdlog::level::off);
        return true;
    }();
    (void)quiet;
    std::vector<std::uint8_t> once;
    try {
        once = qz::id3_editor::retag_prompt({data, size}, "fuzz.mp3");
    } catch (const qz::Error&) {
        return 0;
    }
    // Our tag is 30 bytes; what follows it is the audio, which ends the input too.
    if (once.size() < 30 || once[0] != 'I' || once[1] != 'D' || once[2] != '3') __builtin_trap();
    const std::size_t audio = once.size() - 30;
    if (audio > size || !std::equal(once.begin() + 30, once.end(), data + (size - audio))) __builtin_trap();
    try {
        if (qz::id3_editor::retag_prompt(once, "fuzz.mp3") != once) __builtin_trap();
    } catch (const qz::Error&) {
        __builtin_trap();  // our own file is refused
    }
    return 0;
}
