/*
 * Makes the audio files that the prompt tests work on, using the installed lame and
 * python3-mutagen rather than stored samples. A computed tone is written as WAV, encoded to MP3
 * and read back as bytes; a foreign tag can then be put on those bytes. A tool that fails raises
 * an exception with its error text, so a test doesn't go on with a bad file. Plain prompts are
 * kept in memory by sample count, as encoding is the slow part.
 */
#include "prompt_fixture.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include "common/le.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace qz::test {

void write_wav(const std::filesystem::path& path, std::uint32_t samples, std::uint32_t rate) {
    std::vector<std::uint8_t> b;
    b.reserve(44 + std::size_t{samples} * 2);
    // Copies exactly four characters, leaving out the terminating zero; "fmt " needs its trailing
    // space for this.
    auto text = [&b](const char* s) { b.insert(b.end(), s, s + 4); };
    std::uint32_t data_size = samples * 2;
    text("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + data - 8. For 1001 samples the data is
    // 2002 bytes and the value 2038.
    le::append_u32(b, 36 + data_size);
    text("WAVE");
    text("fmt ");
    le::append_u32(b, 16);
    le::append_u16(b, 1);         // PCM
    le::append_u16(b, 1);         // mono
    le::append_u32(b, rate);
    le::append_u32(b, rate * 2);  // byte rate
    le::append_u16(b, 2);         // block align
    le::append_u16(b, 16);        // bits per sample
    text("data");
    le::append_u32(b, data_size);
    // The tone peaks at 8000, well inside 16 bits. Going through a signed type first keeps
    // negative samples defined, since converting a negative double straight to an unsigned type is
    // not.
    for (std::uint32_t i = 0; i < samples; ++i)
        le::append_u16(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.05))));
    write_bytes(path, b);
}

std::vector<std::uint8_t> make_prompt(const std::filesystem::path& path, std::uint32_t samples, std::uint32_t rate,
                                      const std::vector<std::string>& lame_options) {
    std::filesystem::path wav = path;
    // Appends to the full name, giving p.mp3.wav, so the input never shares a path with the
    // output.
    wav += ".wav";
    write_wav(wav, samples, rate);
    std::vector<std::string> args = {"--quiet", "-b", "64"};
    args.insert(args.end(), lame_options.begin(), lame_options.end());
    args.push_back(wav.string());
    args.push_back(path.string());
    ProcessResult r = run_process("/usr/bin/lame", args);
    // Removed before the status is looked at, so a failed encoding leaves no WAV behind either.
    std::filesystem::remove(wav);
    if (r.status != 0) throw std::runtime_error("lame failed: " + r.err);
    return read_bytes(path);
}

const std::vector<std::uint8_t>& prompt_bytes(std::uint32_t samples) {
    static TempDir dir;
    // References into a std::map survive later insertions, so a caller may hold one prompt while
    // another is made.
    static std::map<std::uint32_t, std::vector<std::uint8_t>> made;
    auto it = made.find(samples);
    if (it == made.end())
        it = made.emplace(samples, make_prompt(dir / ("p" + std::to_string(samples) + ".mp3"), samples)).first;
    return it->second;
}

std::vector<std::uint8_t> tag_with_mutagen(const std::filesystem::path& path, const std::vector<std::uint8_t>& audio,
                                           int version, int padding) {
    write_bytes(path, audio);
    // The padding callback returns a fixed number; without it mutagen would choose the padding
    // itself and the tag length would not be the test's to set.
    const char* script =
        "import sys\n"
        "from mutagen.id3 import ID3, TIT2, APIC\n"
        "tag = ID3()\n"
        "tag.add(TIT2(encoding=3, text='hello'))\n"
        "tag.add(APIC(encoding=3, mime='image/png', type=3, desc='cover', data=bytes(range(200))))\n"
        "tag.save(sys.argv[1], v2_version=int(sys.argv[2]), padding=lambda info: int(sys.argv[3]))\n";
    ProcessResult r = run_process("/usr/bin/python3", {"-c", script, path.string(), std::to_string(version),
                                                       std::to_string(padding)});
    if (r.status != 0) throw std::runtime_error("mutagen failed: " + r.err);
    return read_bytes(path);
}

}  // namespace qz::test
