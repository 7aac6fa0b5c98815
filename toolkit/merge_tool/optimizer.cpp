/*
 * Finds the optimize data that a DNN merge can take from a directory of ASR models. The numbered
 * models are listed and sorted by path, the info structure at the end of each is read into a
 * candidate, and one candidate is picked. The chosen model is then opened again and its block read
 * into memory.
 */
#include "toolkit/merge_tool/optimizer.h"

#include <algorithm>
#include <array>

#include "common/path_text.h"
#include "toolkit/error.h"
#include "toolkit/merge_tool/numbered_files.h"

namespace qz::merge_tool::optimizer {

std::optional<InfoEntry> parse_info_struct(const SourceFile& file) {
    // Without this check the unsigned subtraction below would wrap for a short file and give a
    // huge offset.
    if (file.size() < INFO_STRUCT_SIZE)
        throw Error(file.path().string() + ": shorter than " + std::to_string(INFO_STRUCT_SIZE) +
                    " bytes, its info structure can't be read");
    std::array<std::uint8_t, INFO_STRUCT_SIZE> tail;
    file.read_at(file.size() - INFO_STRUCT_SIZE, tail);
    try {
        return usable_entry(decode_info_struct(tail), file.size());
    } catch (const InfoStructError& e) {
        throw Error(file.path().string() + ": " + e.what());
    }
}

std::uint64_t get_optimize_data_start_addr(const SourceFile& file) {
    auto entry = parse_info_struct(file);
    // 0 stands for a model with no usable entry.
    return entry ? static_cast<std::uint64_t>(entry->start) : 0;
}

std::vector<std::string> get_files(const std::filesystem::path& dir, const std::filesystem::path& exclude) {
    std::vector<std::string> paths;
    for (const MergeRecord& r : get_merge_files(dir, exclude)) paths.push_back(r.path.string());
    sort_list(paths);
    return paths;
}

// Order is by path text, not by id, so "[10]" comes before "[2]" in the same directory.
void sort_list(std::vector<std::string>& paths) { std::stable_sort(paths.begin(), paths.end()); }

std::vector<Candidate> get_optimize_data_info(const std::vector<std::string>& paths) {
    std::vector<Candidate> candidates;
    candidates.reserve(paths.size());
    for (const std::string& path : paths) {
        SourceFile file(utf8_path(path));
        Candidate c;
        if (auto entry = parse_info_struct(file)) c = {entry->start, entry->size};
        // A model without a usable entry still adds a default candidate, because get_optimize_data
        // uses the picked index for both lists.
        candidates.push_back(c);
    }
    return candidates;
}

std::vector<std::uint8_t> get_optimize_data(const std::filesystem::path& asr_dir,
                                            const std::filesystem::path& exclude) {
    std::vector<std::string> paths = get_files(asr_dir, exclude);
    if (paths.empty()) throw Error("asr directory " + asr_dir.string() + " holds no numbered ASR model");
    std::vector<Candidate> candidates = get_optimize_data_info(paths);
    auto picked = pick_candidate(candidates);
    // Having models but no pick is not an error and gives empty data, while a directory with no
    // numbered model throws above.
    if (!picked) return {};

    const Candidate& c = candidates[*picked];
    SourceFile file(utf8_path(paths[*picked]));
    // The start was checked against the file's length when it was read.
    if (static_cast<std::uint64_t>(c.start) > file.size()) throw Error(file.path().string() + " changed while merging");
    // From the start, `size` bytes or fewer when the file ends first.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(block_length({c.start, c.size}, file.size())));
    // With start 900, size 200 and a file of 1000 bytes, the buffer holds 100 bytes. It is already
    // cut to the file's end, so a short read here is an error.
    file.read_at(static_cast<std::uint64_t>(c.start), data);
    return data;
}

}  // namespace qz::merge_tool::optimizer
