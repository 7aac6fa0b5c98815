#pragma once
// ID3-editor: selecting voice prompts and applying tag operations to them;
// its options and entry points.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/cli/command.h"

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

// ID3 editing on a prompt's bytes: `contents` (a whole prompt file) with its
// tag, if any, replaced by ours, which states the new file's length and the
// sample count of the audio after the old tag. `name` names the prompt in
// errors (audio no reader recognises, a length the tag can't hold). The
// result equals `contents` when the prompt already carries that tag.
std::vector<std::uint8_t> retag_prompt(std::span<const std::uint8_t> contents, const std::filesystem::path& name);

struct Options {
    std::string input;      // one prompt; empty: none named
    std::string input_dir;  // a directory of prompts; empty: none named
};
// With neither, the prompts of the working directory.
void add_parser_argument(cli::Command& parser, Options& options);
// Each prompt read, retagged by retag_prompt and written back in one rename
// (not at all when it already carries its tag).
void main(Options& options);

}  // namespace qz::id3_editor
