/*
 * Turns a directory listing into merge records or groups, keeping the entries whose names carry a
 * number. Both selections go through list_numbered and differ in the kind of entry they accept.
 * Results come back in listing order, so a caller that needs ascending ids has to sort them
 * afterwards.
 */
#include "toolkit/merge_tool/numbered_files.h"

#include <algorithm>
#include <system_error>

#include "common/input_file.h"
#include "common/numbered_name.h"
#include "common/path_text.h"
#include "toolkit/error.h"

namespace qz::merge_tool {
namespace fs = std::filesystem;

namespace {

// Calls visit(entry path, id) for every numbered entry of `dir`, in listing order.
template <class Visit>
void list_numbered(const fs::path& dir, Visit&& visit) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A failed open or increment ends the loop with ec set, and the check after it throws, so a
    // partly read directory is never returned as complete.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (auto numbered = parse_numbered_name(path_text(path.filename()))) visit(path, numbered->id);
    }
    if (ec) throw Error("cannot read directory " + path_text(dir) + ": " + ec.message());
}

}  // namespace

std::vector<MergeRecord> get_merge_files(const fs::path& dir, const fs::path& exclude) {
    // Comparing identities instead of path text recognises the output even when it is reached by
    // another spelling or a link.
    const std::optional<FileIdentity> excluded = exclude.empty() ? std::nullopt : file_identity(exclude);

    std::vector<MergeRecord> list;
    list_numbered(dir, [&](const fs::path& path, std::uint32_t id) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return;
        const std::uint64_t size = fs::file_size(path, ec);
        // An entry whose size can't be read is skipped, unlike a failure of the listing itself,
        // which throws.
        if (ec) return;
        if (excluded && file_identity(path) == excluded) return;
        list.push_back({path, size, id});
    });
    return list;
}

std::vector<MergeGroup> get_numbered_dirs(const fs::path& dir) {
    std::vector<MergeGroup> list;
    list_numbered(dir, [&](const fs::path& path, std::uint32_t id) {
        std::error_code ec;
        if (!fs::is_directory(path, ec)) return;
        list.push_back({path, id, {}});
    });
    return list;
}

void sort_file_list(std::vector<MergeRecord>& list) {
    // Ids compare as numbers, so 2 comes before 10, although "[10]" sorts before "[2]" as text.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

void sort_group_list(std::vector<MergeGroup>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

}  // namespace qz::merge_tool
