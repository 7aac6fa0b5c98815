/*
 * Produces hexadecimal listings and decides which files they are made from and written to.
 * Planning turns the two command paths into a list of input and output pairs, for a single file or
 * for the matching entries of a directory, and does all its checks before it returns. Writing is a
 * separate step that streams one open input through a lookup table into a sink, so the planner
 * itself creates no files.
 */
#include "toolkit/bin_process/bin2hex.h"

#include <array>
#include <cstring>
#include <memory>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/path_text.h"
#include "toolkit/bin_process/same_file.h"
#include "common/error.h"

namespace qz::bin_process {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOutputPathError = "output path error.";
constexpr std::size_t kReadBlock = 1 << 20;

// Each entry holds its line break too, so a byte is one three-character copy: 0x0a starts at index
// 30 and gives "0A" and the break.
struct HexLines {
    std::array<char, 256 * 3> lines{};  // "XX\n" per byte value
    constexpr HexLines() {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            lines[3 * b] = digits[b >> 4];
            lines[3 * b + 1] = digits[b & 15];
            lines[3 * b + 2] = '\n';
        }
    }
};
constexpr HexLines kLines;

// With an error code the query doesn't throw: a path that can't be examined counts as no file. The
// directory test below works the same way.
bool is_existing_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_existing_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

// Grows the text once to its final size and fills it in place; what `out` already holds is kept.
void append_hex_lines(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t start = out.size();
    out.resize(start + bytes.size() * 3);
    char* q = out.data() + start;
    for (std::uint8_t b : bytes) {
        std::memcpy(q, &kLines.lines[3 * b], 3);
        q += 3;
    }
}

std::string hex_name_in_directory(const fs::path& input) {
    fs::path name = input.filename().stem();
    name.replace_extension(".hex");
    return path_text(name);
}

fs::path hex_path_beside(const fs::path& input) {
    fs::path out = input;
    out.replace_extension(".hex");
    return out;
}

bool is_bin_name(const fs::path& name) { return name.extension() == ".bin"; }

std::vector<HexJob> plan_hex_jobs(const std::string& input, const std::string& output) {
    const bool output_given = !output.empty();
    const fs::path out_path = output_given ? utf8_path(output) : fs::current_path();
    const fs::path in_path = input.empty() ? fs::current_path() : utf8_path(input);

    // A single input file may have any extension. Without an output path its listing goes into the
    // working directory, as out_path is then that directory, and not beside the input.
    if (is_existing_file(in_path)) {
        fs::path target = is_existing_dir(out_path) ? out_path / utf8_path(hex_name_in_directory(in_path)) : out_path;
        refuse_output_over_input(in_path, target);
        return {{in_path, target}};
    }

    // From here on the input is taken as a directory, whose listings can't all go into one
    // existing file. This is tested before the input, so it is the error reported when both paths
    // are wrong.
    if (is_existing_file(out_path)) throw Error(kOutputPathError);
    if (!is_existing_dir(in_path)) throw Error("input path not found: " + in_path.string());
    if (output_given && !is_existing_dir(out_path)) throw Error("output directory not found: " + out_path.string());

    std::vector<HexJob> jobs;
    std::error_code ec;
    fs::directory_iterator it(in_path, ec);
    if (ec) throw Error("cannot read directory " + in_path.string() + ": " + ec.message());
    // A failed increment sets ec and makes the iterator equal to the end, so the loop just stops;
    // the test after it tells an error from a finished directory.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (!is_bin_name(entry.path().filename()) || !is_existing_file(entry.path())) continue;
        // Without an output directory each listing goes beside its own input, unlike the
        // single-file case above.
        fs::path target =
            output_given ? out_path / utf8_path(hex_name_in_directory(entry.path())) : hex_path_beside(entry.path());
        jobs.push_back({entry.path(), target});
    }
    if (ec) throw Error("cannot read directory " + in_path.string() + ": " + ec.message());
    // Every listing is checked before the first one is written.
    for (const HexJob& job : jobs) refuse_output_over_input(job.input, job.output);
    return jobs;
}

void write_hex_listing(const InputFile& in, OutputSink& out) {
    std::vector<std::uint8_t> block(kReadBlock);
    std::string text;
    text.reserve(kReadBlock * 3);
    for (std::uint64_t offset = 0;; offset += block.size()) {
        std::size_t got = in.read_at(offset, block);
        if (got > 0) {
            text.clear();
            append_hex_lines({block.data(), got}, text);
            out.write(text);
        }
        // A short read is the end of the input. An empty file gives an empty listing, with no
        // write at all.
        if (got < block.size()) break;
    }
}

}  // namespace qz::bin_process
