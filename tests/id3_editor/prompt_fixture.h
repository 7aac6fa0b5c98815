#pragma once
// MP3 prompts made at test time: a sine tone of a known sample count, encoded
// by lame at a bit rate that leaves room for its gapless-playback header.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qz::test {

// Writes a mono 16-bit WAV of `samples` samples at `rate` Hz.
void write_wav(const std::filesystem::path& path, std::uint32_t samples, std::uint32_t rate);

// Encodes `samples` samples into an MP3 at `path` and returns its bytes.
std::vector<std::uint8_t> make_prompt(const std::filesystem::path& path, std::uint32_t samples,
                                      std::uint32_t rate = 16000);

// The bytes of a prompt of `samples` samples, made once per test program.
const std::vector<std::uint8_t>& prompt_bytes(std::uint32_t samples);

}  // namespace qz::test
