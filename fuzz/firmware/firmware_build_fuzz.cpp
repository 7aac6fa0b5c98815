// make-firmware's image build on an ini file and partition files from the
// input: "INI####BOOT####USER####ASR####DNN####VOICE####USERFILE" (missing
// parts are absent files). The ini names the partition files by those words
// (user, asr, dnn, voice, user_file); any other name is a file that does not
// open. The build ends with an image or a qz::Error; an image is one that
// inspect recognises, and it starts with the bootloader.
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
#include "toolkit/firmware/firmware_maker.h"
#include "toolkit/firmware/image_decoder.h"

namespace {

// Sizes come from the ini; an image past this is not built here.
constexpr std::uint64_t kMaxImage = 16u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::firmware_maker;
    const auto parts = qz::fuzz::split_parts({data, size}, "####");
    static const char* const kNames[] = {"user", "asr", "dnn", "voice", "user_file"};
    std::map<std::string, std::span<const std::uint8_t>> files;
    for (std::size_t i = 2; i < parts.size() && i - 2 < std::size(kNames); ++i) files[kNames[i - 2]] = parts[i];
    const PartitionOpener open = [&files](const std::string& path) -> std::shared_ptr<qz::InputFile> {
        const auto f = files.find(path);
        if (f == files.end()) throw qz::InputError(path + ": No such file or directory", "No such file or directory");
        return qz::memory_input_file(path, {f->second.begin(), f->second.end()});
    };
    const std::span<const std::uint8_t> boot = parts.size() > 1 ? parts[1] : std::span<const std::uint8_t>();

    Options options;
    qz::fuzz::CappedOutput out(kMaxImage);
    try {
        apply_ini(options, parts[0], "fuzz.ini", open);
        (void)missing_partition_warnings(options);
        (void)layout_of(options);
        const auto bootloader = qz::memory_input_file("boot.bin", {boot.begin(), boot.end()});
        build_image(options, *bootloader, out);
    } catch (const qz::Error&) {
        return 0;
    } catch (const qz::fuzz::OutputTooLarge&) {
        return 0;
    }
    const std::span<const std::uint8_t> image = out.bytes;
    if (image.size() < boot.size() || !std::equal(boot.begin(), boot.end(), image.begin())) __builtin_trap();
    if (!qz::firmware::IMAGE_DECODER.probe(image)) __builtin_trap();
    (void)qz::firmware::IMAGE_DECODER.describe(image);
    return 0;
}
