#include "toolkit/merge_tool/numbered_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "common/numbered_name.h"
#include "common/error.h"

namespace qz::merge_tool {
namespace fs = std::filesystem;

namespace {

// Calls visit(entry path, id) for every numbered entry of `dir`, in listing order.
template <class Visit>
void list_numbered(const fs::path& dir, Visit&& visit) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (auto numbered = parse_numbered_name(path.filename().string())) visit(path, numbered->id);
    }
    if (ec) throw Error("cannot read directory " + dir.string() + ": " + ec.message());
}

}  // namespace

std::vector<MergeRecord> get_merge_files(const fs::path& dir, const fs::path& exclude) {
    struct stat excluded{};
    bool have_excluded = !exclude.empty() && ::stat(exclude.c_str(), &excluded) == 0;

    std::vector<MergeRecord> list;
    list_numbered(dir, [&](const fs::path& path, std::uint32_t id) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (have_excluded && st.st_dev == excluded.st_dev && st.st_ino == excluded.st_ino) return;
        list.push_back({path, static_cast<std::uint64_t>(st.st_size), id});
    });
    return list;
}

std::vector<MergeGroup> get_numbered_dirs(const fs::path& dir) {
    std::vector<MergeGroup> list;
    list_numbered(dir, [&](const fs::path& path, std::uint32_t id) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        list.push_back({path, id, {}});
    });
    return list;
}

void sort_file_list(std::vector<MergeRecord>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

void sort_group_list(std::vector<MergeGroup>& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

}  // namespace qz::merge_tool
