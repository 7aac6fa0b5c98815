// The four merges through their entry points, on numbered files from the
// input: the first byte picks the merge (b % 4: file, ASR, DNN, group) and,
// for the group merge, how many files each group takes ((b / 4) % 4 + 1);
// the rest is the files' contents separated by "####" (for the DNN merge the
// first part is the optimize data). A merge ends with its file, with nothing
// to merge, or with a qz::Error; its file is one that inspect recognises.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/input_file.h"
#include "fuzz/support/fuzz_parts.h"
#include "toolkit/merge_tool/merge_decoder.h"
#include "toolkit/merge_tool/merges.h"

namespace {

constexpr std::uint64_t kMaxOutput = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::merge_tool;
    if (size == 0) return 0;
    const unsigned kind = data[0] % 4;
    const unsigned per_group = data[0] / 4 % 4 + 1;
    auto parts = qz::fuzz::split_parts({data + 1, size - 1}, "####");
    std::span<const std::uint8_t> optimize;
    if (kind == 2) {
        optimize = parts.front();
        parts.erase(parts.begin());
    }

    std::map<std::filesystem::path, std::span<const std::uint8_t>> files;
    std::vector<MergeRecord> listed;
    std::vector<MergeGroup> groups;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(i % per_group) + 1;
        std::filesystem::path path = std::to_string(id) + ".bin";
        if (kind == 3) {
            if (i % per_group == 0) groups.push_back({std::to_string(groups.size() + 1), static_cast<std::uint32_t>(groups.size() + 1), {}});
            path = groups.back().dir / path;
            groups.back().file_list.push_back({path, parts[i].size(), id});
        } else {
            path = std::to_string(i + 1) + ".bin";
            listed.push_back({path, parts[i].size(), static_cast<std::uint32_t>(i + 1)});
        }
        files[path] = parts[i];
    }
    const FileOpener open = [&files](const std::filesystem::path& path) -> std::unique_ptr<qz::InputFile> {
        const auto f = files.find(path);
        if (f == files.end()) throw qz::InputError(path.string() + ": No such file or directory", "No such file or directory");
        return qz::memory_input_file(path.string(), {f->second.begin(), f->second.end()});
    };

    qz::fuzz::CappedOutput out(kMaxOutput);
    Merged merged;
    try {
        switch (kind) {
        case 0: merged = file_merge::merge(listed, out, open); break;
        case 1: merged = asr_merge::merge(listed, out, open); break;
        case 2: merged = dnn_merge::merge(listed, optimize, out, open); break;
        default: merged = group_merge::merge(groups, out, open); break;
        }
    } catch (const qz::Error&) {
        return 0;
    } catch (const qz::fuzz::OutputTooLarge&) {
        return 0;
    }
    if (!merged.written) {
        if (!out.bytes.empty()) __builtin_trap();  // nothing to merge, nothing written
        return 0;
    }
    const auto& decoder = kind == 3 ? GROUP_DECODER : INDEXED_DECODER;
    if (!decoder.probe(out.bytes)) __builtin_trap();
    (void)decoder.describe(out.bytes);
    return 0;
}
