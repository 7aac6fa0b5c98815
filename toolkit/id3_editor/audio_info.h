#pragma once
// Sample rate and exact sample count of an MP3 stream.
#include <cstdint>
#include <filesystem>
#include <span>

namespace qz {
class InputFile;
}

namespace qz::id3_editor {

struct AudioInfo {
    long rate = 0;             // Hz
    std::uint64_t samples = 0;  // per channel, encoder delay and padding removed
};

// Reads the MP3 stream that starts `offset` bytes into the file: the bytes
// that will follow the new tag. Throws qz::Error naming the file when it
// can't be read or holds no MP3 audio the reader recognises.
AudioInfo read_audio_info(const std::filesystem::path& path, std::uint64_t offset);
// The same on a file already open (or bytes in memory).
AudioInfo read_audio_info(const InputFile& file, std::uint64_t offset);

// The same for a stream already in memory; `path` names it in errors.
AudioInfo read_audio_info(std::span<const std::uint8_t> stream, const std::filesystem::path& path);

}  // namespace qz::id3_editor
