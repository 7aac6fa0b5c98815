#pragma once
// Selecting numbered files and group directories from a directory listing.
#include <filesystem>
#include <vector>

#include "toolkit/merge_tool/group_file.h"
#include "toolkit/merge_tool/merge_record.h"

namespace qz::merge_tool {

// The numbered regular files lying directly in `dir` (a link to a regular file
// counts), in the order the directory lists them, each with its length and id.
// `exclude` is never selected (the merge's own output). A directory that can't
// be listed throws qz::Error.
std::vector<MergeRecord> get_merge_files(const std::filesystem::path& dir,
                                         const std::filesystem::path& exclude = {});

// The numbered directories lying directly in `dir`, in listing order, with
// their ids and no files yet.
std::vector<MergeGroup> get_numbered_dirs(const std::filesystem::path& dir);

// Ascending id, keeping equal ids in listing order.
void sort_file_list(std::vector<MergeRecord>& list);
void sort_group_list(std::vector<MergeGroup>& list);

}  // namespace qz::merge_tool
