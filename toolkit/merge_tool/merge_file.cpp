/*
 * Gives the merges their shared steps, from command-line options to checked reads of the input
 * files. Options are filled while the command line is parsed, merge_paths turns them into the
 * input directory, the base directory and the output path, and require_directories checks both
 * directories on disk. SourceFile then wraps one opened input and turns short reads into errors
 * that name the path.
 */
#include "toolkit/merge_tool/merge_file.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <system_error>
#include <vector>

#include "common/error.h"
#include "common/path_text.h"

namespace qz::merge_tool {
namespace fs = std::filesystem;

namespace {

// A failure gives no value rather than an error, so merge_paths later reports it just as it does
// an -i without a value.
std::optional<std::string> working_directory() {
    std::error_code ec;
    fs::path cwd = fs::canonical(fs::current_path(ec), ec);
    if (ec) return std::nullopt;
    return cwd.string();
}

}  // namespace

void add_common_options(cli::Command& cmd, Options& options, bool with_asr_dir) {
    // -i takes an optional value so that "-i" alone reaches the handler, which
    // rejects it; the option then holds no value.
    options.input_dir = working_directory();
    // The callback keeps this pointer and runs during parsing, so the Options object must stay
    // alive and in place until then.
    std::optional<std::string>* input_dir = &options.input_dir;
    auto* input = cmd.app().add_option_function<std::vector<std::string>>(
        "-i,--input-dir",
        [input_dir](const std::vector<std::string>& v) {
            if (v.empty() || v.back().empty()) input_dir->reset();
            else *input_dir = v.back();
        },
        text::INPUT_DIR_HELP);
    input->expected(0, 1);
    input->type_name("DIR");

    cmd.add_optional_text("-o,--output-name", options.output_name, text::OUTPUT_NAME_HELP)->type_name("NAME");
    if (with_asr_dir)
        cmd.add_optional_text("-a,--asr-dir", options.asr_dir, text::ASR_DIR_HELP)->type_name("DIR");
}

// For "out/v1.2/" the slash is dropped, the last component is "v1.2" and its stem "v1", giving
// "out/v1.2/v1.bin". The loop stops at one character, so "/" stays whole and is refused below.
std::string output_path_for(std::string_view base) {
    std::string dir(base);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string last = path_text(utf8_path(dir).filename());
    if (last.empty() || last == "." || last == ".." || last == "/")
        throw Error("can't name the output file after '" + std::string(base) + "': it has no directory name");
    return dir + "/" + path_text(utf8_path(last).stem()) + ".bin";
}

MergePaths merge_paths(const Options& options, bool use_output_name) {
    if (!options.input_dir) throw Error("argument -i/--input-dir: expected a directory");
    MergePaths paths;
    paths.input_dir = *options.input_dir;
    // With use_output_name false, -o is ignored and the output goes into the input directory.
    paths.base = (use_output_name && options.output_name) ? *options.output_name : paths.input_dir;
    paths.output = output_path_for(paths.base);
    return paths;
}

void print_merge_paths(const MergePaths& paths) {
    std::cout << text::INPUT_DIR_LABEL << ' ' << paths.input_dir << '\n'
              << text::OUTPUT_NAME_LABEL << ' ' << paths.output << '\n';
}

void require_directories(const MergePaths& paths) {
    std::error_code ec;
    // The error_code overloads don't throw, so a path that can't be examined also ends in this
    // error; exists only picks the wording.
    if (!fs::is_directory(utf8_path(paths.input_dir), ec))
        throw Error("input directory " + paths.input_dir +
                    (fs::exists(utf8_path(paths.input_dir), ec) ? " is not a directory" : " does not exist"));
    if (!fs::is_directory(utf8_path(paths.base), ec)) throw Error("output directory " + paths.base + " does not exist");
}

void print_messages(const std::vector<std::string>& messages) {
    for (const std::string& line : messages) std::cout << line << std::endl;
}

SourceFile::SourceFile(const fs::path& path, const FileOpener& open) : path_(path), file_(open(path)) {}

// Call this before writing data whose place was worked out from the listed size, since offsets
// already in a table can't follow a changed length.
void SourceFile::expect_size(std::uint64_t listed) const {
    if (size() != listed)
        throw Error(path_.string() + " changed while merging (" + std::to_string(listed) + " bytes when listed, " +
                    std::to_string(size()) + " now)");
}

void SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) const {
    const std::size_t got = file_->read_at(offset, buf);
    if (got < buf.size()) throw Error("cannot read " + path_.string() + ": the file ended early");
}

void SourceFile::copy_to(OutputSink& out, std::uint64_t count) const {
    // Copying starts at offset 0, and count may be less than the file's size when only its front
    // part is wanted.
    if (out.copy(*file_, 0, count) < count)
        throw Error("cannot read " + path_.string() + ": the file ended early");
}

}  // namespace qz::merge_tool
