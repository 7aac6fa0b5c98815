// ID3-editor run as a process on prompts encoded by lame.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "common/le.h"
#include "prompt_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "common/error.h"
#include "toolkit/id3_editor/audio_info.h"

namespace {

namespace fs = std::filesystem;
using qz::test::prompt_bytes;
using qz::test::read_bytes;
using qz::test::run_qzkit;
using qz::test::TempDir;
using qz::test::write_bytes;
using Bytes = std::vector<std::uint8_t>;

// 1001 samples at 16 kHz: rate x (count / rate) in floating point truncates to 1000.
constexpr std::uint32_t kShort = 1001;
constexpr std::uint32_t kLong = 12345;

struct Tag {
    std::uint32_t total;
    std::uint32_t samples;
};

// The 30-byte tag at the start of `bytes`, checked field by field.
Tag read_tag(const Bytes& bytes) {
    const Bytes fixed = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 30, 'P', 'R', 'I', 'V', 0, 0, 0, 10, 0, 0, 'Q', 'Z'};
    EXPECT_GE(bytes.size(), 30u);
    if (bytes.size() < 30) return {};
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), bytes.begin()));
    return {qz::le::get_u32(bytes.data() + 22), qz::le::get_u32(bytes.data() + 26)};
}

Bytes tail(const Bytes& bytes, std::size_t from) { return Bytes(bytes.begin() + from, bytes.end()); }

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Id3EditorRun, TagsWithExactCountAndKeepsAudio) {
    TempDir dir;
    for (std::uint32_t samples : {kShort, kLong}) {
        const Bytes& audio = prompt_bytes(samples);
        write_bytes(dir / "prompt.mp3", audio);
        auto r = run_qzkit({"ie", "-i", "prompt.mp3"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        Bytes tagged = read_bytes(dir / "prompt.mp3");
        ASSERT_EQ(tagged.size(), audio.size() + 30);
        Tag tag = read_tag(tagged);
        EXPECT_EQ(tag.total, tagged.size());
        EXPECT_EQ(tag.samples, samples);
        EXPECT_EQ(tail(tagged, 30), audio);

        // Tagging again gives the same 30 bytes (same total, same count), so
        // the file is left as it is, not replaced by a copy of itself.
        const auto inode = [&] {
            struct stat st{};
            EXPECT_EQ(::stat((dir / "prompt.mp3").c_str(), &st), 0);
            return st.st_ino;
        };
        const auto tagged_inode = inode();
        r = run_qzkit({"ID3-editor", "--input", "prompt.mp3"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_bytes(dir / "prompt.mp3"), tagged);
        EXPECT_EQ(inode(), tagged_inode);
    }
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "prompt.mp3") << "left behind: " << e.path();
}

TEST(Id3EditorRun, TagsOfOtherWritersAreDroppedWhole) {
    // Tags written by other programs count their size without the 10-byte
    // header; each must go whole, leaving exactly the audio (and whatever
    // follows it) behind the new tag.
    const Bytes& audio = prompt_bytes(kLong);
    Bytes v1_trailer(128, 0);
    std::copy_n("TAG", 3, v1_trailer.begin());

    TempDir work;
    struct Fixture {
        std::string name;
        Bytes file;
        Bytes rest;  // what must follow the new tag
    };
    std::vector<Fixture> fixtures;
    for (int version : {3, 4})
        for (int padding : {0, 300}) {
            std::string name = "[" + std::to_string(version * 10 + padding / 100) + "]mutagen.mp3";
            fixtures.push_back({name, qz::test::tag_with_mutagen(work / name, audio, version, padding), audio});
        }
    {
        // Version 4 with a footer: the header's flag 0x10 and "3DI" plus the
        // header's other nine bytes after the tag.
        Bytes file = qz::test::tag_with_mutagen(work / "footer.mp3", audio, 4, 0);
        const std::size_t tag_end = 10 + (file[6] << 21) + (file[7] << 14) + (file[8] << 7) + file[9];
        ASSERT_EQ(tail(file, tag_end), audio);
        file[5] |= 0x10;
        Bytes footer = {'3', 'D', 'I'};
        footer.insert(footer.end(), file.begin() + 3, file.begin() + 10);
        file.insert(file.begin() + static_cast<std::ptrdiff_t>(tag_end), footer.begin(), footer.end());
        fixtures.push_back({"[50]footer.mp3", file, audio});
    }
    {
        // lame's own tags: title in an ID3v2 tag and an ID3v1 block at the end;
        // then only the ID3v2 tag, with padding.
        Bytes file = qz::test::make_prompt(work / "lame.mp3", kLong, 16000, {"--tt", "hello", "--add-id3v2"});
        ASSERT_EQ(Bytes(file.end() - 128, file.end() - 125), (Bytes{'T', 'A', 'G'}));
        fixtures.push_back({"[60]lame.mp3", file, concat(audio, Bytes(file.end() - 128, file.end()))});
        file = qz::test::make_prompt(work / "lamepad.mp3", kLong, 16000, {"--tt", "hello", "--id3v2-only", "--pad-id3v2"});
        fixtures.push_back({"[61]lame.mp3", file, audio});
    }
    {
        // A hand-made version-3 tag with a title and a picture, and an ID3v1 block.
        Bytes frames = {'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0, 'h', 'e', 'l', 'l', 'o',
                        'A', 'P', 'I', 'C', 0, 0, 0, 4, 0, 0, 1, 2, 3, 4};
        Bytes foreign = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(frames.size())};
        foreign = concat(foreign, frames);
        fixtures.push_back({"[70]hand.mp3", concat(concat(foreign, audio), v1_trailer), concat(audio, v1_trailer)});
    }
    for (const Fixture& f : fixtures) ASSERT_EQ(std::string(f.file.begin(), f.file.begin() + 3), "ID3") << f.name;

    TempDir dir;
    for (const Fixture& f : fixtures) write_bytes(dir / f.name, f.file);
    auto r = run_qzkit({"ie", "--input-dir", dir.path().string()}, "/");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<Bytes> once;
    for (const Fixture& f : fixtures) {
        Bytes tagged = read_bytes(dir / f.name);
        ASSERT_EQ(tagged.size(), 30 + f.rest.size()) << f.name;
        Tag tag = read_tag(tagged);
        EXPECT_EQ(tag.total, tagged.size()) << f.name;
        EXPECT_EQ(tag.samples, kLong) << f.name;
        EXPECT_EQ(tail(tagged, 30), f.rest) << f.name;
        once.push_back(tagged);
    }

    // Tagging again, and again, gives the same bytes.
    for (int round = 0; round < 2; ++round) {
        r = run_qzkit({"ie", "--input-dir", dir.path().string()}, "/");
        ASSERT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < fixtures.size(); ++i)
            EXPECT_EQ(read_bytes(dir / fixtures[i].name), once[i]) << fixtures[i].name << " round " << round;
    }
}

TEST(Id3EditorRun, SelectsNumberedMp3FilesAndModes) {
    TempDir dir;
    const Bytes& audio = prompt_bytes(kShort);
    fs::create_directory(dir / "in");
    const std::vector<std::string> selected = {"[1]hello.mp3", "[2]a.mp3.bak"};
    const std::vector<std::string> ignored = {"hello.mp3", "[3]b.MP3", "[123456]c.mp3"};
    for (const auto& n : selected) write_bytes(dir / "in" / n, audio);
    for (const auto& n : ignored) write_bytes(dir / "in" / n, audio);
    fs::create_directory(dir / "in/[4]x.mp3");
    write_bytes(dir / "[9]cwd.mp3", audio);

    // Both options: only the directory is processed.
    auto r = run_qzkit({"ie", "-i", "[9]cwd.mp3", "--input-dir", "in"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& n : selected) EXPECT_EQ(read_bytes(dir / "in" / n).size(), audio.size() + 30) << n;
    for (const auto& n : ignored) EXPECT_EQ(read_bytes(dir / "in" / n), audio) << n;
    EXPECT_EQ(read_bytes(dir / "[9]cwd.mp3"), audio);

    // --input alone tags that file whatever its name, and nothing else.
    r = run_qzkit({"ie", "-i", "in/hello.mp3"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_tag(read_bytes(dir / "in/hello.mp3")).samples, kShort);
    EXPECT_EQ(read_bytes(dir / "[9]cwd.mp3"), audio);

    // Neither option (a bare -i counts as not given): the working directory.
    r = run_qzkit({"ie", "-i"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_tag(read_bytes(dir / "[9]cwd.mp3")).samples, kShort);
    EXPECT_EQ(read_bytes(dir / "in/[3]b.MP3"), audio);
}

TEST(Id3EditorRun, BadFilesStopTheRunUntouched) {
    TempDir dir;
    const Bytes not_audio(2000, 0x41);
    const Bytes short_tag = {'I', 'D', '3', 3, 0};
    Bytes oversized = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x7f, 0x7f};
    oversized = concat(oversized, prompt_bytes(kShort));
    write_bytes(dir / "text.mp3", not_audio);
    write_bytes(dir / "short.mp3", short_tag);
    write_bytes(dir / "oversized.mp3", oversized);
    write_bytes(dir / "empty.mp3", {});

    for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"text.mp3", not_audio}, {"short.mp3", short_tag}, {"oversized.mp3", oversized}, {"empty.mp3", {}}}) {
        auto r = run_qzkit({"ie", "-i", name}, dir.path());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(read_bytes(dir / name), bytes) << name;
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"ie", "-i", "missing.mp3"},
                                                 std::vector<std::string>{"ie", "--input-dir", "missing"}}) {
        auto r = run_qzkit(args, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4u);  // no temporary files left
}

// Only a regular file is rewritten: a named pipe is refused without waiting
// for a writer, like a directory or a device.
TEST(Id3EditorRun, OnlyRegularFilesAreTaken) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "[1]pipe.mp3").c_str(), 0600), 0);
    fs::create_directory(dir / "[2]dir.mp3");
    for (const std::string name : {"[1]pipe.mp3", "[2]dir.mp3", "/dev/null"}) {
        auto r = run_qzkit({"ie", "-i", name}, dir.path());
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "not a regular file: " + name + "\n");
    }
}

TEST(Id3EditorRun, DebugLogAndVersion) {
    TempDir dir;
    write_bytes(dir / "[1]a.mp3", prompt_bytes(kShort));
    qz::test::write_text(dir / "DEBUG.log", "");
    auto r = run_qzkit({"ie"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // debug records reach the log file only
    std::string log = qz::test::read_text(dir / "DEBUG.log");
    EXPECT_NE(log.find("edit file:[1]a.mp3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("add PRIV 1001\n"), std::string::npos) << log;

    r = run_qzkit({"ie", "-v"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "qzkit ID3-editor 1.6\n");
}

TEST(AudioInfo, ReadsFromTheGivenOffset) {
    TempDir dir;
    Bytes junk(37, 0x00);
    write_bytes(dir / "p.mp3", concat(junk, prompt_bytes(kLong)));
    auto info = qz::id3_editor::read_audio_info(dir / "p.mp3", junk.size());
    EXPECT_EQ(info.rate, 16000);
    EXPECT_EQ(info.samples, kLong);

    // The same bytes in memory read alike; cut short, they are no MP3.
    auto memory = qz::memory_input_file("p.mp3", concat(junk, prompt_bytes(kLong)));
    info = qz::id3_editor::read_audio_info(*memory, junk.size());
    EXPECT_EQ(info.rate, 16000);
    EXPECT_EQ(info.samples, kLong);
    EXPECT_THROW(qz::id3_editor::read_audio_info(*qz::memory_input_file("p.mp3", junk), 0), qz::Error);
}

}  // namespace
