/*
 * Replaces the tag of numbered MP3 prompts with one that states the new file length and the sample
 * count. The main path reads a prompt whole, finds where its old tag ends, measures the audio from
 * there, builds a fresh tag and puts it before the untouched audio bytes. A second path,
 * edit_mp3_id3v2, takes ready-made operations and lets Mp3Id3V2 rewrite the file itself; both
 * share apply. Errors leave as exceptions, so one bad prompt ends the run with earlier prompts
 * already rewritten.
 */
#include "toolkit/id3_editor/id3_editor.h"

#include <algorithm>

#include "common/atomic_output.h"
#include "common/numbered_name.h"
#include "common/error.h"
#include "common/path_text.h"
#include "toolkit/id3_editor/audio_info.h"
#include "toolkit/id3_editor/mp3_id3v2.h"
#include "toolkit/log/logger.h"

namespace qz::id3_editor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPromptExtension = ".mp3";

}  // namespace

bool is_prompt_name(std::string_view name) {
    auto numbered = parse_numbered_name(name);
    // A search, not a suffix test: a rest of "a.mp3.bak" passes and "a.MP3" doesn't.
    return numbered && numbered->rest.find(kPromptExtension) != std::string_view::npos;
}

std::vector<Mp3File> get_mp3_files(const fs::path& directory) {
    const fs::path listed = directory.empty() ? fs::path(".") : directory;
    std::vector<Mp3File> files;
    std::error_code ec;
    fs::directory_iterator it(listed, ec);
    if (ec) throw Error("cannot read directory " + listed.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_prompt_name(name)) continue;
        // Kept apart from ec, which belongs to the iteration: an entry whose type can't be read is
        // skipped without ending the listing.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        files.push_back({directory.empty() ? utf8_path(name) : directory / utf8_path(name)});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops as if
    // finished; only ec tells a partial listing from a full one.
    if (ec) throw Error("cannot read directory " + listed.string() + ": " + ec.message());
    return files;
}

namespace {

void apply(Mp3Id3V2& mp3, const std::vector<Operation>& operations) {
    log::debug("edit file:{}", mp3.path().string());
    for (const Operation& op : operations) {
        if (op.name == "clear") {
            log::debug("clear");
            mp3.clear();
        } else if (op.name == "add" && op.frame_id == "PRIV") {
            log::debug("add PRIV {}", op.samples);
            mp3.add_private(op.samples);
        } else {
            log::debug("skip {} {}", op.name, op.frame_id);
        }
    }
}

}  // namespace

void edit_mp3_id3v2(const fs::path& path, const std::vector<Operation>& operations) {
    // The file on disk stays as it was until save, so an operation that throws changes nothing.
    Mp3Id3V2 mp3(path);
    apply(mp3, operations);
    mp3.save();
}

void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_optional_text("-i,--input", options.input, "Path of input file");
    parser.add_optional_text("--input-dir", options.input_dir, "Path of input dir");
}

std::vector<std::uint8_t> retag_prompt(std::span<const std::uint8_t> contents, const fs::path& name) {
    Mp3Id3V2 mp3(name, contents, contents.size());
    // The count describes the audio that will follow the new tag, so the
    // reader starts where the old tag ends.
    const std::uint64_t audio_at = std::min<std::uint64_t>(mp3.old_size(), contents.size());
    const std::span<const std::uint8_t> audio = contents.subspan(static_cast<std::size_t>(audio_at));
    AudioInfo info = read_audio_info(audio, name);
    // The clear sets the new size back to 0, so the one PRIV frame gives a 30-byte tag. A
    // 5000-byte prompt with a 100-byte old tag keeps 4900 audio bytes and comes out 4930 long.
    apply(mp3, {{"clear", "", 0}, {"add", "PRIV", info.samples}});
    std::vector<std::uint8_t> edited = mp3.encode();
    edited.insert(edited.end(), audio.begin(), audio.end());
    return edited;
}

void main(Options& options) {
    const std::string& input = options.input;
    const std::string& input_dir = options.input_dir;

    // The list is complete before the first write, so replacing files can't disturb the directory
    // iteration. A directory wins when both options are set.
    std::vector<Mp3File> files;
    if (!input_dir.empty()) files = get_mp3_files(utf8_path(input_dir));
    else if (!input.empty()) files.push_back({utf8_path(input)});
    else files = get_mp3_files({});

    for (const Mp3File& file : files) {
        // Each prompt is read once; one that already carries its tag is left as it is.
        const std::vector<std::uint8_t> contents = read_prompt(file.path);
        const std::vector<std::uint8_t> edited = retag_prompt(contents, file.path);
        if (edited != contents) write_file_atomically(file.path, edited);
    }
}

}  // namespace qz::id3_editor
