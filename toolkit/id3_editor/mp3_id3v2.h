#pragma once
// The 30-byte ID3v2 tag of a voice prompt: one PRIV frame owned by "QZ"
// whose payload holds the prompt's total length and its sample count.
//
// Sizes follow the device's convention: the size in the tag header counts the
// header's own 10 bytes. The frame length is big-endian as in ID3v2.3; the two
// payload numbers are little-endian.
//
// An existing tag is dropped whole: our own tag by its 30 bytes, a tag of any
// other writer by its header, the size it states and its footer (see
// id3_tag_length).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qz::id3_editor {

constexpr std::size_t TAG_HEADER_SIZE = 10;
constexpr std::size_t FRAME_HEADER_SIZE = 10;

struct TagHead {
    std::uint8_t ver = 3;
    std::uint8_t revision = 0;
    std::uint8_t flag = 0;
    std::uint64_t size = 0;
};

// Length in bytes of the tag at the start of `first_bytes` (at least its
// 10-byte header, beginning with "ID3"; up to 30 bytes are looked at). The
// size value is the header's four size bytes used whole, without clearing
// their top bits. A tag as this editor writes it (size value 30, one PRIV
// frame of length 10 whose payload starts with "QZ") is 30 bytes long; any
// other tag is 10 + the size value, plus 10 for a footer (version 4 with
// header flag 0x10).
std::uint64_t id3_tag_length(std::span<const std::uint8_t> first_bytes);

// The whole of a prompt file; the same errors as Mp3Id3V2(path) for a file
// that can't be opened or read or is not a regular file.
std::vector<std::uint8_t> read_prompt(const std::filesystem::path& path);

struct Frame {
    std::uint64_t size = 0;  // frame header and payload
    std::vector<std::uint8_t> data;  // payload
};

class Mp3Id3V2 {
public:
    // Loads the start of the file at `path`.
    explicit Mp3Id3V2(std::filesystem::path path);
    // Loads from the first bytes of a file of `file_size` bytes, without
    // touching the file system (save() still works on `path`).
    Mp3Id3V2(std::filesystem::path path, std::span<const std::uint8_t> first_bytes, std::uint64_t file_size);

    void load(const std::filesystem::path& path);
    void load(std::span<const std::uint8_t> first_bytes, std::uint64_t file_size);

    void clear();
    void add_private(std::uint64_t samples_num);
    void _add_tag(const std::string& name, Frame frame);

    // The tag as save() writes it (the PRIV payload's total brought up to date).
    std::vector<std::uint8_t> encode();
    // Replaces the file with the new tag and the file's bytes after the old
    // tag, in one rename: the prompt is never missing or half-written.
    void save();
    // The same from the file's `contents` as read before (read_prompt),
    // without reading the file again; a file whose tag already is the new
    // one is not written at all.
    void save(std::span<const std::uint8_t> contents);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t file_size() const { return file_size_; }
    // Length of the tag the file begins with (0 without one).
    std::uint64_t old_size() const { return old_size_; }
    std::uint64_t new_size() const { return new_size_; }
    const std::optional<TagHead>& head() const { return head_; }
    const std::vector<std::pair<std::string, Frame>>& tags() const { return tags_; }
    // Length of the rewritten file.
    std::uint64_t total() const { return file_size_ - old_size_ + new_size_; }

private:
    std::uint32_t total_field() const;
    std::vector<std::uint8_t> private_payload(std::uint32_t samples) const;

    std::filesystem::path path_;
    std::uint64_t file_size_ = 0;
    std::uint64_t old_size_ = 0;
    std::uint64_t new_size_ = 0;
    std::optional<TagHead> head_;
    std::vector<std::pair<std::string, Frame>> tags_;  // in the order added
};

}  // namespace qz::id3_editor
