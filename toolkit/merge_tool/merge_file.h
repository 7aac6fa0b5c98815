#pragma once
// What the four merges share: their options, the output path rule, the
// console texts, and reading input files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/output_sink.h"
#include "toolkit/cli/command.h"

namespace qz::merge_tool {

namespace text {
inline constexpr std::string_view INPUT_DIR_LABEL = "input dir:";
inline constexpr std::string_view OUTPUT_NAME_LABEL = "output name:";
inline constexpr std::string_view ASR_DIR_LABEL = "asr dir:";
inline constexpr std::string_view NO_ASR_DIR = "none";
inline constexpr std::string_view NO_VALID_FILE = "can't find valid file";
inline constexpr std::string_view NO_PRUN_TABLE = "has no prun_table";
inline constexpr std::string_view NO_VALID_GROUP = "can't find valid group directory";

inline constexpr const char* INPUT_DIR_HELP = "Path of input directory\n(default:current directory)";
inline constexpr const char* OUTPUT_NAME_HELP = "Name of output file\n(default:name input directory)";
inline constexpr const char* ASR_DIR_HELP = "Path of asr directory";
}  // namespace text

// The options of the merges (-a/--asr-dir only nn-file's).
struct Options {
    // The working directory unless given; none when -i was given without a value.
    std::optional<std::string> input_dir;
    std::optional<std::string> output_name;
    std::optional<std::string> asr_dir;
};

// Declares -i/--input-dir and -o/--output-name (and -a/--asr-dir
// when asked) on a nested subcommand. The default input directory is the
// working directory as it is now, absolute, links resolved.
void add_common_options(cli::Command& cmd, Options& options, bool with_asr_dir = false);

// The output of a merge based on `base`: base joined with base's last component,
// its last suffix replaced by ".bin" ("/data/asr" -> "/data/asr/asr.bin",
// "build/model.lite" -> "build/model.lite/model.bin"). Trailing slashes don't
// count as a component. Throws qz::Error when there is no name to use ("", ".", "..", "/").
std::string output_path_for(std::string_view base);

struct MergePaths {
    std::string input_dir;  // as typed, or the default
    std::string base;       // the directory the output goes into
    std::string output;
};

// Input directory and output path from the options; `use_output_name` says
// whether -o may name the base. Throws qz::Error when -i was given without a value.
MergePaths merge_paths(const Options& options, bool use_output_name = true);

// Prints the "input dir:" and "output name:" lines.
void print_merge_paths(const MergePaths& paths);

// Throws qz::Error unless the input directory and the directory the output
// goes into both exist.
void require_directories(const MergePaths& paths);

// Prints a merge's messages on standard output, one a line.
void print_messages(const std::vector<std::string>& messages);

// Opens a merge's input files: open_input_file, or in tests files served from memory.
using FileOpener = std::function<std::unique_ptr<InputFile>(const std::filesystem::path&)>;

// An input file opened for one merge, read by offset.
class SourceFile {
public:
    // Throws qz::Error naming the path when it can't be opened.
    explicit SourceFile(const std::filesystem::path& path, const FileOpener& open = open_input_file);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return file_->size(); }
    // Throws qz::Error when the file is no longer `listed` bytes long (it changed
    // after the directory was listed, and the table would no longer match it).
    void expect_size(std::uint64_t listed) const;
    // Reads exactly buf.size() bytes at `offset`; a short or failed read throws qz::Error.
    void read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const;
    // Copies `count` bytes from the start of the file to `out`.
    void copy_to(OutputSink& out, std::uint64_t count) const;

private:
    std::filesystem::path path_;
    std::unique_ptr<InputFile> file_;
};

}  // namespace qz::merge_tool
