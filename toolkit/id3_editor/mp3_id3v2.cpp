/*
 * Measures the tag a file begins with and builds, serialises and writes its replacement. Loading
 * sets the file size and the old tag's length, clear and add_private then shape the new tag, and
 * encode turns it into bytes that save puts before the audio, which starts at old_size_. The file
 * length stated inside the tag depends on the tag's own size, so it is computed again in encode,
 * after the last frame is in. The old length survives clear because both that total and the audio
 * copy need it.
 */
#include "toolkit/id3_editor/mp3_id3v2.h"

#include <algorithm>
#include <memory>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/le.h"
#include "common/error.h"

namespace qz::id3_editor {
namespace {

constexpr std::uint8_t kMagic[3] = {'I', 'D', '3'};
constexpr char kPrivateId[] = "PRIV";
constexpr std::uint8_t kOwner[2] = {'Q', 'Z'};
// 2 bytes of owner and two 4-byte numbers.
constexpr std::size_t kPrivatePayloadSize = 10;  // owner, total, samples
// 10 + 10 + 10 = 30, which is also the size value in the header, since this tag counts its own
// header.
constexpr std::size_t kOwnTagSize = TAG_HEADER_SIZE + FRAME_HEADER_SIZE + kPrivatePayloadSize;
constexpr std::size_t kFooterSize = 10;
constexpr std::uint8_t kFooterVersion = 4;
constexpr std::uint8_t kFooterFlag = 0x10;
// The first value that no longer fits a 4-byte field; 4294967295 is the largest accepted.
constexpr std::uint64_t kFieldLimit = std::uint64_t{1} << 32;
constexpr std::size_t kCopyChunk = 1 << 16;

// Opens a prompt for reading; it must be a regular file.
std::unique_ptr<InputFile> open_prompt(const std::filesystem::path& path) { return open_regular_input_file(path); }

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
std::size_t read_at(const InputFile& in, std::uint8_t* buf, std::size_t n, std::uint64_t offset) {
    return in.read_at(offset, {buf, n});
}

// For the frame length only: 10 becomes 00 00 00 0A. The payload numbers go through le::append_u32
// instead.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Whether `first` begins with a tag as this editor writes it: size value 30
// and one PRIV frame of 10 bytes whose payload starts with the owner "QZ".
bool is_own_tag(std::span<const std::uint8_t> first, std::uint64_t size_value) {
    // The length test must come before the frame is looked at, because a caller may hold no more
    // than the 10-byte header.
    if (size_value != kOwnTagSize || first.size() < kOwnTagSize) return false;
    const std::uint8_t* frame = first.data() + TAG_HEADER_SIZE;
    // Each byte is widened to unsigned before the shift; a plain byte would become a signed int,
    // and 0x80 or more shifted by 24 wouldn't fit it.
    const std::uint32_t frame_length = (std::uint32_t{frame[4]} << 24) | (std::uint32_t{frame[5]} << 16) |
                                       (std::uint32_t{frame[6]} << 8) | frame[7];
    return std::equal(kPrivateId, kPrivateId + 4, frame) && frame_length == kPrivatePayloadSize &&
           std::equal(kOwner, kOwner + 2, frame + FRAME_HEADER_SIZE);
}

}  // namespace

std::vector<std::uint8_t> read_prompt(const std::filesystem::path& path) {
    const auto in = open_prompt(path);
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(in->size()));
    // Trims the buffer to what was read, in case the file became shorter after its size was taken;
    // otherwise zero bytes would pass for audio.
    contents.resize(read_at(*in, contents.data(), contents.size(), 0));
    return contents;
}

// Reads ten bytes without checking that they are there, so load tests the length and the "ID3"
// mark first. Size bytes 00 00 02 01 give 2 * 128 + 1 = 257: a foreign tag of 267 bytes, or 277
// with a footer.
std::uint64_t id3_tag_length(std::span<const std::uint8_t> first_bytes) {
    const std::uint8_t* b = first_bytes.data();
    // The size bytes are taken whole, their top bits included.
    const std::uint64_t size_value =
        (std::uint64_t{b[6]} << 21) + (std::uint64_t{b[7]} << 14) + (std::uint64_t{b[8]} << 7) + b[9];
    // Our own tag counts its header in the size; every other writer doesn't.
    if (is_own_tag(first_bytes, size_value)) return size_value;
    std::uint64_t length = TAG_HEADER_SIZE + size_value;
    if (b[3] == kFooterVersion && (b[5] & kFooterFlag) != 0) length += kFooterSize;
    return length;
}

// load gets a reference to path_ itself and assigns it to path_, a self-assignment that
// std::filesystem::path allows.
Mp3Id3V2::Mp3Id3V2(std::filesystem::path path) : path_(std::move(path)) { load(path_); }

Mp3Id3V2::Mp3Id3V2(std::filesystem::path path, std::span<const std::uint8_t> first_bytes, std::uint64_t file_size)
    : path_(std::move(path)) {
    load(first_bytes, file_size);
}

void Mp3Id3V2::load(const std::filesystem::path& path) {
    path_ = path;
    const auto in = open_prompt(path);
    // 30 bytes are enough to tell our own tag from a foreign one; a shorter file just gives a
    // shorter span.
    std::uint8_t first[kOwnTagSize];
    std::size_t got = read_at(*in, first, sizeof first, 0);
    load({first, got}, in->size());
}

void Mp3Id3V2::load(std::span<const std::uint8_t> first_bytes, std::uint64_t file_size) {
    file_size_ = file_size;
    head_.reset();
    old_size_ = 0;
    new_size_ = 0;
    // No tag: the old length stays 0 and the whole file counts as audio.
    if (first_bytes.size() < 3 || !std::equal(kMagic, kMagic + 3, first_bytes.begin())) return;
    if (first_bytes.size() < TAG_HEADER_SIZE || file_size < TAG_HEADER_SIZE)
        throw Error("ID3 tag header cut short in " + path_.string());
    const std::uint8_t* b = first_bytes.data();
    old_size_ = id3_tag_length(first_bytes);
    // Also keeps total() from wrapping below zero, since it subtracts the old length from the file
    // size.
    if (old_size_ > file_size)
        throw Error("ID3 tag of " + std::to_string(old_size_) + " bytes exceeds the length " +
                    std::to_string(file_size) + " of " + path_.string());
    // Until an edit, the new size equals the old one and total() is the present file length.
    new_size_ = old_size_;
    head_ = TagHead{b[3], b[4], b[5], new_size_};
}

// Leaves file_size_ and old_size_ alone: total() is now the length of the audio, and save still
// knows where the audio starts.
void Mp3Id3V2::clear() {
    tags_.clear();
    head_.reset();
    new_size_ = 0;
}

std::uint32_t Mp3Id3V2::total_field() const {
    std::uint64_t t = total();
    if (t >= kFieldLimit)
        throw Error("file too large for the ID3 tag: total " + std::to_string(t) + " bytes in " + path_.string());
    return static_cast<std::uint32_t>(t);
}

// The total is little-endian: 4930 (0x1342) is stored as 42 13 00 00.
std::vector<std::uint8_t> Mp3Id3V2::private_payload(std::uint32_t samples) const {
    std::vector<std::uint8_t> data(kOwner, kOwner + 2);
    le::append_u32(data, total_field());
    le::append_u32(data, samples);
    return data;
}

void Mp3Id3V2::add_private(std::uint64_t samples_num) {
    if (samples_num >= kFieldLimit)
        throw Error("sample count " + std::to_string(samples_num) + " too large for the ID3 tag of " +
                    path_.string());
    // Counts the frame's 20 bytes; the first frame's tag header is added afterwards in _add_tag.
    // The payload made here after a clear therefore states a total 10 bytes too small, which
    // encode replaces.
    new_size_ += FRAME_HEADER_SIZE + kPrivatePayloadSize;
    Frame frame{FRAME_HEADER_SIZE + kPrivatePayloadSize, private_payload(static_cast<std::uint32_t>(samples_num))};
    _add_tag(kPrivateId, std::move(frame));
}

void Mp3Id3V2::_add_tag(const std::string& name, Frame frame) {
    // The first frame brings the tag header with it: 20 + 10 = 30 after a clear. The fresh header
    // is version 2.3 without flags, whatever the old tag had.
    if (tags_.empty()) {
        new_size_ += TAG_HEADER_SIZE;
        head_ = TagHead{3, 0, 0, new_size_};
    }
    for (auto& [id, existing] : tags_) {
        if (id == name) {
            existing = std::move(frame);
            return;
        }
    }
    tags_.emplace_back(name, std::move(frame));
}

std::vector<std::uint8_t> Mp3Id3V2::encode() {
    // The total is final only now that every frame is in.
    for (auto& [id, frame] : tags_) {
        if (id != kPrivateId) continue;
        std::uint32_t samples = 0;
        // The sample count is kept only in the payload, as its last four bytes, so it is taken
        // back from there before the payload is rebuilt with the final total.
        if (frame.data.size() >= 4) samples = le::get_u32(frame.data.data() + frame.data.size() - 4);
        frame.data = private_payload(samples);
    }

    // With no header there is no tag, as after a lone clear; save then writes just the audio.
    if (!head_) return {};
    // The size in four 7-bit groups, the first one not masked.
    std::vector<std::uint8_t> out = {kMagic[0],
                                     kMagic[1],
                                     kMagic[2],
                                     head_->ver,
                                     head_->revision,
                                     head_->flag,
                                     static_cast<std::uint8_t>(new_size_ >> 21),
                                     static_cast<std::uint8_t>((new_size_ >> 14) & 0x7F),
                                     static_cast<std::uint8_t>((new_size_ >> 7) & 0x7F),
                                     static_cast<std::uint8_t>(new_size_ & 0x7F)};
    for (const auto& [id, frame] : tags_) {
        out.insert(out.end(), id.begin(), id.end());
        // The length covers the payload without the 10-byte frame header; two zero flag bytes
        // complete that header.
        put_be32(out, static_cast<std::uint32_t>(frame.data.size()));
        out.push_back(0);
        out.push_back(0);
        out.insert(out.end(), frame.data.begin(), frame.data.end());
    }
    return out;
}

void Mp3Id3V2::save() {
    // Encoding comes first because it can throw on an oversized total, and then no output has been
    // started.
    std::vector<std::uint8_t> tag = encode();

    const auto in = open_prompt(path_);
    AtomicOutput out(path_);
    out.write(tag);
    std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kCopyChunk]);
    std::uint64_t offset = old_size_;
    for (;;) {
        std::size_t got = read_at(*in, chunk.get(), kCopyChunk, offset);
        out.write(chunk.get(), got);
        offset += got;
        // A short read means the end of the file. Audio of exactly 131072 bytes takes two full
        // reads and a third of 0 bytes, which writes nothing.
        if (got < kCopyChunk) break;
    }
    out.commit();
}

// `contents` must be the bytes this object was loaded from, since old_size_ is used as an offset
// into them. Equal sizes are checked before the bytes, so the comparison stays inside `contents`.
void Mp3Id3V2::save(std::span<const std::uint8_t> contents) {
    std::vector<std::uint8_t> tag = encode();
    // A prompt that already carries exactly this tag is left as it is.
    if (tag.size() == old_size_ && old_size_ <= contents.size() && std::equal(tag.begin(), tag.end(), contents.begin()))
        return;
    AtomicOutput out(path_);
    out.write(tag);
    if (old_size_ < contents.size()) out.write(contents.subspan(static_cast<std::size_t>(old_size_)));
    out.commit();
}

}  // namespace qz::id3_editor
