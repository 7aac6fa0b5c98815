#pragma once
// Selecting voice prompts and applying tag operations to them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qz::id3_editor {

struct Mp3File {
    std::filesystem::path path;
};

// Whether a file name is a numbered prompt: "^\[[0-9]{1,5}\].*\.mp3"
// (case-sensitive; ".mp3" anywhere after the bracket).
bool is_prompt_name(std::string_view name);

// The numbered prompts among the regular files of `directory` (no recursion),
// in listing order. An empty `directory` is the working directory; its
// prompts are named without a directory part.
std::vector<Mp3File> get_mp3_files(const std::filesystem::path& directory);

// One edit of a prompt's tag: "clear", or "add" with frame id "PRIV" and a
// sample count. Anything else is skipped.
struct Operation {
    std::string name;
    std::string frame_id;
    std::uint64_t samples = 0;
};

void edit_mp3_id3v2(const std::filesystem::path& path, const std::vector<Operation>& operations);

}  // namespace qz::id3_editor
