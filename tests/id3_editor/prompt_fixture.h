#pragma once
// MP3 prompts made at test time: a sine tone of a known sample count, encoded
// by lame at a bit rate that leaves room for its gapless-playback header.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qz::test {

// Writes a mono 16-bit WAV of `samples` samples at `rate` Hz.
void write_wav(const std::filesystem::path& path, std::uint32_t samples, std::uint32_t rate);

// Encodes `samples` samples into an MP3 at `path` and returns its bytes;
// `lame_options` are passed on to the encoder (such as its own tag options).
std::vector<std::uint8_t> make_prompt(const std::filesystem::path& path, std::uint32_t samples,
                                      std::uint32_t rate = 16000, const std::vector<std::string>& lame_options = {});

// Writes `audio` to `path` and gives it an ID3v2 tag of `version` (3 or 4)
// with a title and a picture frame and `padding` bytes of padding, written by
// python3-mutagen; returns the file's bytes.
std::vector<std::uint8_t> tag_with_mutagen(const std::filesystem::path& path, const std::vector<std::uint8_t>& audio,
                                           int version, int padding);

// The bytes of a prompt of `samples` samples, made once per test program.
const std::vector<std::uint8_t>& prompt_bytes(std::uint32_t samples);

}  // namespace qz::test
