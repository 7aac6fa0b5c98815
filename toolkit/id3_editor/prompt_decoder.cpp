/*
 * Recognises MP3 prompts by their first bytes and describes one for a reader: its tag, its
 * measured audio, and whether the two agree. The tag is located with Mp3Id3V2 and the audio
 * measured with read_audio_info, the same code the editor uses, so both see the audio start at the
 * same byte. A failure in either becomes a failed check in the description instead of an
 * exception, and later steps are skipped when they depend on it.
 */
#include "toolkit/id3_editor/prompt_decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/input_file.h"
#include "toolkit/id3_editor/audio_info.h"
#include "toolkit/id3_editor/mp3_id3v2.h"

namespace qz::id3_editor {
namespace {

using describe::Value;

// Has to stay equal to the size the editor writes, kOwnTagSize in mp3_id3v2.cpp.
constexpr std::size_t OUR_TAG_SIZE = 30;

// For frame lengths; the payload numbers need le32. Bytes 42 13 00 00 are 4930 in le32 but
// 0x42130000 here.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Our tag: 30 bytes by the device's count, one PRIV frame of 10 bytes owned by "QZ".
bool is_our_tag(std::span<const std::uint8_t> b) {
    // describe_prompt relies on this test when it reads the payload numbers, which end at byte 29.
    if (b.size() < OUR_TAG_SIZE) return false;
    const std::uint64_t size = (std::uint64_t{b[6]} << 21) + (std::uint64_t{b[7]} << 14) + (std::uint64_t{b[8]} << 7) + b[9];
    // The frame id is at 10, its length at 14 and, after the 10-byte frame header, the owner at
    // 20.
    return size == OUR_TAG_SIZE && std::memcmp(b.data() + 10, "PRIV", 4) == 0 && be32(b.data() + 14) == 10 &&
           b[20] == 'Q' && b[21] == 'Z';
}

// Frame ids of another program's ID3v2 tag (for the reader, not checked).
std::string foreign_frames(std::span<const std::uint8_t> b, std::uint64_t tag_end) {
    std::string out;
    std::uint64_t p = 10;
    const unsigned version = b[3];
    int shown = 0;
    // A whole frame header must fit both the tag and the bytes at hand. A zero byte where an id
    // should start is padding and ends the list, and 16 ids are the most shown.
    while (p + 10 <= tag_end && p + 10 <= b.size() && b[p] != 0 && shown < 16) {
        const std::uint8_t* f = b.data() + p;
        // Version 4 stores frame sizes in 7-bit groups, earlier ones as plain 32 bits: 00 00 02 01
        // is 257 in version 4 and 513 in version 3.
        std::uint64_t size = version >= 4 ? (std::uint64_t{f[4] & 0x7Fu} << 21) | (std::uint64_t{f[5] & 0x7Fu} << 14) |
                                                (std::uint64_t{f[6] & 0x7Fu} << 7) | (f[7] & 0x7Fu)
                                          : be32(f + 4);
        std::string id;
        for (int i = 0; i < 4; ++i) id += (f[i] >= 0x20 && f[i] < 0x7F) ? static_cast<char>(f[i]) : '?';
        out += (out.empty() ? "" : " ") + id;
        ++shown;
        // Moves on by at least 10 bytes even for an empty frame, so the loop ends; the 64-bit
        // position can't wrap on a huge size.
        p += 10 + size;
    }
    return out.empty() ? "-" : out;
}

}  // namespace

bool probe_prompt(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "ID3", 3) == 0) return true;
    // An MPEG audio frame starts with 11 set bits: all of 0xFF, then the top three of the next
    // byte, as in FF FB. Four bytes is the length of a frame header.
    return bytes.size() >= 4 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0;
}

inspect::Description describe_prompt(std::span<const std::uint8_t> bytes) {
    inspect::Description d;
    d.kind = "MP3 voice prompt";
    describe::Section& s = d.body;
    const std::uint64_t size = bytes.size();
    s.field("size", Value::size(size));

    // Where the audio starts, as ID3-editor reads the tag header.
    std::uint64_t audio_start = 0;
    bool header_ok = true;
    try {
        // The first 64 bytes suffice, as the tag length depends on 30 at most; the real size goes
        // along so that a tag longer than the file is still refused.
        audio_start = Mp3Id3V2("", bytes.first(std::min<std::size_t>(bytes.size(), 64)), size).old_size();
    } catch (const std::exception& e) {
        header_ok = false;
        s.check("tag header", false, e.what());
    }
    const bool tagged = bytes.size() >= 3 && std::memcmp(bytes.data(), "ID3", 3) == 0;
    const bool ours = header_ok && is_our_tag(bytes);
    if (!tagged) {
        s.field("tag", Value::of("none"));
    } else if (header_ok) {
        s.field("tag", Value::of(ours ? "ours (PRIV owned by QZ)" : "another program's ID3v2 tag"));
        s.field("tag version", Value::of("2." + std::to_string(bytes[3]) + "." + std::to_string(bytes[4])));
        s.field("tag size", Value::size(audio_start));
        if (!ours) s.field("frames", Value::of(foreign_frames(bytes, audio_start)));
    }
    s.field("audio", Value::of(describe::hex_text(audio_start) + " to the end"));

    // Stays empty when the audio can't be measured, and the sample comparison below is then left
    // out.
    std::optional<AudioInfo> audio;
    if (header_ok) {
        try {
            // The reader ID3-editor uses, on the bytes after the tag (a prompt is small).
            const auto after = bytes.subspan(audio_start);
            // The offset is 0 because the tag is already cut off. The temporary file lasts until
            // the end of this statement, after the measuring is done.
            audio = read_audio_info(*memory_input_file("audio after the tag", {after.begin(), after.end()}), 0);
            s.field("sample rate", Value::num(audio->rate));
            s.field("samples measured", Value::num(static_cast<std::int64_t>(audio->samples)));
            char seconds[32];
            // The rate is above zero here, since read_audio_info throws otherwise. 132300 samples
            // at 44100 Hz give "3.000 s".
            std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(audio->samples) / audio->rate);
            s.field("duration", Value::of(seconds));
            s.check("audio", true, "libmpg123 reads the audio after the tag");
        } catch (const std::exception& e) {
            s.check("audio", false, e.what());
        }
    }

    if (ours) {
        // The total follows the two headers and the owner, 10 + 10 + 2 = 22, and the sample count
        // comes 4 bytes later.
        const std::uint32_t total = le32(bytes.data() + 22);
        const std::uint32_t samples = le32(bytes.data() + 26);
        s.field("total", Value::num(total));
        s.field("samples", Value::num(samples));
        // The stated total includes the tag: 4900 bytes of audio need 4930. Audio cut or appended
        // after tagging shows up here.
        s.check("total", total == size,
                total == size ? "the tag states the file's length"
                              : "the tag states " + std::to_string(total) + " bytes, the file has " + std::to_string(size) +
                                    " (stale: tag it again with ID3-editor)");
        if (audio)
            s.check("samples", samples == audio->samples,
                    samples == audio->samples
                        ? "the tag states the samples of the audio"
                        : "the tag states " + std::to_string(samples) + " samples, the audio holds " +
                              std::to_string(audio->samples) + " (stale: tag it again with ID3-editor)");
    } else if (header_ok) {
        // Reached for untagged prompts and foreign tags; an unreadable header already has its own
        // failed check.
        s.check("device tag", false, "no PRIV frame owned by QZ: the device can't play it until ID3-editor tags it");
    }
    return d;
}

}  // namespace qz::id3_editor
