// make-firmware run as a process: images byte for byte, messages, statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "common/crc16.h"
#include "common/input_file.h"
#include "common/output_sink.h"
#include "common/partition_table.h"
#include "toolkit/firmware/firmware_maker.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qz::test::read_bytes;
using qz::test::run_qzkit;
using qz::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Compared letter for letter, spelling included, and in this order, both with the program's stdout
// and with the result of missing_partition_warnings.
const std::vector<std::string> kWarnings = {
    "warnning: no user-code file.", "warnning: no asr-file file.", "warnning: no nn-file file.",
    "warnning: no voice-file file.", "warnning: no user-file file."};

// Reads from the source tree, so the expected bytes do not depend on where the program itself
// looks for its bootloaders.
Bytes bootloader(const std::string& name) {
    return read_bytes(std::filesystem::path(QZ_SOURCE_DIR) / "resources" / "binary" / name);
}

// The image as the layout describes it, assembled independently of the builder.
struct ExpectedImage {
    Bytes bytes;
    void add(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Pads to an absolute offset, whereas fill adds a relative number of bytes. If the content
    // already runs past size, resize cuts it, so callers must pass an offset at or beyond the
    // current end.
    void fill_to(std::size_t size) { bytes.resize(size, 0xFF); }
    void fill(std::size_t n) { bytes.resize(bytes.size() + n, 0xFF); }
};

// Does not check the length: the image must hold at least offset + 278 bytes.
qz::Partitions_info_t record_at(const Bytes& image, std::size_t offset) {
    return qz::decode_partitions_info(std::span<const std::uint8_t, 278>(image.data() + offset, 278));
}

TEST(MakeFirmware, DefaultsWithoutFilesInBothLayouts) {
    for (const char* format : {"v1", "v2"}) {
        TempDir dir;
        auto r = run_qzkit({"mf", "-f", format}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string warnings;
        for (const auto& w : kWarnings) warnings += w + "\n";
        EXPECT_EQ(r.out, warnings);
        EXPECT_EQ(r.err, "");
        Bytes image = read_bytes(dir / "Firmware_2.0.0.bin");
        const bool v1 = format[1] == '1';
        // The v1 size is 24576 for the boot area plus two record sectors of 8192 bytes; v2 has
        // 8192 for the boot area plus one such sector.
        ASSERT_EQ(image.size(), v1 ? 40960u : 16384u);

        ExpectedImage e;
        e.add(bootloader("qz742x_bootloader.bin"));
        e.fill_to(v1 ? 24576 : 8192);
        const std::size_t record_offset = e.bytes.size();
        for (int copy = 0; copy < (v1 ? 2 : 1); ++copy) {
            // The record is taken from the image under test, so the byte comparison proves the
            // layout and the fill around it, not its content; the field checks further down do
            // that. In v1 the first copy is added twice, which forces the second copy to be
            // identical.
            Bytes rec(image.begin() + static_cast<long>(record_offset), image.begin() + static_cast<long>(record_offset) + 278);
            e.add(rec);
            e.fill(8192 - 278);
        }
        EXPECT_EQ(image, e.bytes);
        auto info = record_at(image, record_offset);
        for (const auto* p : info.partitions()) EXPECT_EQ(*p, qz::Partition_t::empty());
        // Start and size add up to 8388608 (0x800000), so the consumer data area ends exactly at 8
        // MiB.
        EXPECT_EQ(info.ConsumerDataStartAddr, 8355840u);
        EXPECT_EQ(info.ConsumerDataSize, 32768u);
        EXPECT_EQ(info.FirwareFormatVer, v1 ? 1 : 2);
        EXPECT_EQ(qz::field_text(info.HWName), "DEMO_Board");
        EXPECT_EQ(qz::field_text(info.ChipName), "QZ742*");
        EXPECT_EQ(info.PartitionTableChecksum,
                  qz::plain_checksum(std::span<const std::uint8_t, 278>(image.data() + record_offset, 278)));
        if (v1) {
            EXPECT_TRUE(std::equal(image.begin() + 24576, image.begin() + 24576 + 278, image.begin() + 32768));
        }
    }
}

TEST(MakeFirmware, AllPartitionsLayoutV2ByteForByte) {
    TempDir dir;
    Bytes user = qz::test::pattern_bytes(5000, 1), asr = qz::test::pattern_bytes(4096, 2),
          nn = qz::test::pattern_bytes(1, 3), voice = qz::test::pattern_bytes(9000, 4),
          file = qz::test::pattern_bytes(777, 5);
    qz::test::write_bytes(dir / "user.bin", user);
    qz::test::write_bytes(dir / "asr.bin", asr);
    qz::test::write_bytes(dir / "nn.bin", nn);
    qz::test::write_bytes(dir / "voice.bin", voice);
    qz::test::write_bytes(dir / "file.bin", file);
    std::filesystem::create_directory(dir / "out");
    // The inputs cover each way a slot gets its length. Without a size option the content is
    // rounded up to 4096 bytes: 5000 becomes 8192, 4096 stays as it is and 1 becomes 4096. The
    // voice slot has a given size, so its 9000 bytes take 16384 rather than 12288.
    auto r = run_qzkit({"mf", "-f", "v2", "--user-code", "user.bin", "--asr-file", "asr.bin", "--nn-file", "nn.bin",
                        "--voice-file", "voice.bin", "--voice-size", "0x4000", "--user-file", "file.bin",
                        "--asr-version", "7", "--chip-name", "QZ758XV5", "--output-path", "out", "--firmware-name",
                        "App", "--firmware-version", "1.2.3", "--factory-id", "4294967295", "--brand-id",
                        "18446744073709551615", "--nvdata-size", "0", "--rom-size", "0x800000"},
                       dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Bytes image = read_bytes(dir / "out" / "App_1.2.3.bin");

    ExpectedImage e;
    // The chip name picks the bootloader, and the V5 ending of QZ758XV5 selects a file of its own.
    e.add(bootloader("qz758x_bootloader_V5.bin"));
    e.fill_to(8192);
    e.add(Bytes(image.begin() + 8192, image.begin() + 8192 + 278));
    e.fill_to(16384);
    e.add(user);
    e.fill_to(16384 + 8192);
    e.add(asr);
    e.fill_to(16384 + 8192 + 4096);
    e.add(nn);
    e.fill_to(16384 + 8192 + 4096 + 4096);
    e.add(voice);
    e.fill_to(16384 + 8192 + 4096 + 4096 + 16384);
    e.add(file);
    // The last partition is not padded: the image ends right after the 777 bytes of the user file,
    // at 49152 + 777 = 49929.
    EXPECT_EQ(image, e.bytes);

    auto info = record_at(image, 8192);
    // Holds references into info and the input vectors, so these must outlive the table.
    struct Entry {
        const qz::Partition_t& p;
        const Bytes& content;
        std::uint32_t address;
        std::uint8_t status;
        std::uint32_t version;
    } entries[] = {
        {info.user_code1, user, 16384, 0xF0, 100}, {info.asr_cmd_model, asr, 24576, 0x00, 7},
        {info.dnn_model, nn, 28672, 0x00, 100},    {info.voice, voice, 32768, 0x00, 100},
        {info.user_file, file, 49152, 0x00, 100},
    };
    for (const auto& en : entries) {
        EXPECT_EQ(en.p.address, en.address);
        // The record stores the length of the content, not of its slot: 5000 for the user code,
        // although the next partition starts 8192 bytes further on.
        EXPECT_EQ(en.p.size, en.content.size());
        EXPECT_EQ(en.p.crc, qz::crc16_xmodem(en.content));
        EXPECT_EQ(en.p.status, en.status);
        EXPECT_EQ(en.p.version, en.version);
    }
    EXPECT_EQ(info.user_code2, qz::Partition_t::empty());
    EXPECT_EQ(info.ManufacturerID, 0xFFFFFFFFu);
    // The 64-bit brand id is stored as two 32-bit words, and index 1 is the high one. The largest
    // 64-bit value sets all its bits, so a cut to 32 bits would show here.
    EXPECT_EQ(info.ProductID[1], 0xFFFFFFFFu);
    // Each version part takes one byte, the first one highest, so 1.2.3 becomes 0x010203.
    EXPECT_EQ(info.SWVersion, 0x00010203u);
    // With no consumer data to reserve, the start address is the ROM size itself.
    EXPECT_EQ(info.ConsumerDataStartAddr, 0x800000u);
    // With every file given, the status-neutral form agrees with the plain one.
    auto rec = std::span<const std::uint8_t, 278>(image.data() + 8192, 278);
    EXPECT_EQ(qz::status_neutral_checksum(rec), info.PartitionTableChecksum);
}

// Files of many read blocks, some of them given as named pipes (which have no
// size to plan the image with), make the same image as the same bytes in
// regular files, with every CRC taken over all of a file.
TEST(MakeFirmware, LargeFilesAndPipesMakeTheSameImage) {
    TempDir dir;
    // Lengths on and around powers of two: 131072 is 2^17, the voice file is 5 bytes longer than
    // 2^18, and 65537 is one more than 2^16. An error at the edge of a block would change a size,
    // a CRC or the bytes.
    const Bytes user = qz::test::pattern_bytes(300000, 11), asr = qz::test::pattern_bytes(131072, 12),
                nn = qz::test::pattern_bytes(200001, 13), voice = qz::test::pattern_bytes(2 * 131072 + 5, 14),
                file = qz::test::pattern_bytes(65537, 15);
    const std::pair<const char*, const Bytes*> inputs[] = {
        {"user", &user}, {"asr", &asr}, {"nn", &nn}, {"voice", &voice}, {"file", &file}};
    for (const auto& [name, bytes] : inputs) qz::test::write_bytes(dir / (std::string(name) + ".bin"), *bytes);
    // The suffix applies to the user code, nn and user files only; asr and voice stay regular
    // files in both runs, so the second run mixes pipes with files.
    auto args = [](const std::string& suffix, const std::string& out) {
        return std::vector<std::string>{"mf", "-f", "v2", "--rom-size", "0x1000000", "--user-code", "user" + suffix,
                                        "--asr-file", "asr.bin", "--nn-file", "nn" + suffix, "--voice-file",
                                        "voice.bin", "--user-file", "file" + suffix, "--output-path", out};
    };
    std::filesystem::create_directory(dir / "regular");
    auto r = run_qzkit(args(".bin", "regular"), dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes image = read_bytes(dir / "regular" / "Firmware_2.0.0.bin");

    const auto info = record_at(image, 8192);
    const std::pair<const qz::Partition_t*, const Bytes*> entries[] = {{&info.user_code1, &user},
                                                                       {&info.asr_cmd_model, &asr},
                                                                       {&info.dnn_model, &nn},
                                                                       {&info.voice, &voice},
                                                                       {&info.user_file, &file}};
    for (const auto& [p, content] : entries) {
        EXPECT_EQ(p->size, content->size());
        EXPECT_EQ(p->crc, qz::crc16_xmodem(*content));
        // Must stop the test on failure, because std::equal on the next line would otherwise read
        // past the end of the image.
        ASSERT_LE(p->address + content->size(), image.size());
        EXPECT_TRUE(std::equal(content->begin(), content->end(), image.begin() + p->address)) << p->address;
    }

    // The same bytes through named pipes, each fed by a writer of its own.
    std::vector<std::thread> writers;
    for (const auto& [name, bytes] : {std::pair{"user", &user}, std::pair{"nn", &nn}, std::pair{"file", &file}}) {
        const auto fifo = dir / (std::string(name) + ".pipe");
        // The pipe has to exist before its writer starts, since opening an output stream on a
        // missing path would create a regular file instead.
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Both values are captured by copy because the path and the loop bindings end with each
        // round while the thread runs on.
        writers.emplace_back([fifo, bytes = bytes] {
            // Opening a pipe for writing blocks until a reader opens it, which is why each writer
            // needs a thread and why the threads start before the program does.
            std::ofstream out(fifo, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        });
    }
    std::filesystem::create_directory(dir / "piped");
    r = run_qzkit(args(".pipe", "piped"), dir.path());
    // Comes before the assertion on purpose: a failed ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the whole process.
    for (auto& w : writers) w.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "piped" / "Firmware_2.0.0.bin"), image);
}

TEST(MakeFirmware, LayoutV1CopiesUserCodeTwice) {
    TempDir dir;
    Bytes user = qz::test::pattern_bytes(5000, 9);
    qz::test::write_bytes(dir / "user.bin", user);
    // No format is given, so the default v1 applies.
    auto r = run_qzkit({"mf", "--user-code", "user.bin", "--user-code-size", "0x10000"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes image = read_bytes(dir / "Firmware_2.0.0.bin");
    // The user code slots start at 40960, after the boot area and two record sectors, and each
    // takes 65536 bytes: 40960 + 65536 = 106496, and 65536 more gives 172032. The second slot is
    // therefore filled up to its end.
    ASSERT_EQ(image.size(), 172032u);
    auto info = record_at(image, 24576);
    EXPECT_EQ(info.user_code1.address, 40960u);
    EXPECT_EQ(info.user_code2.address, 106496u);
    EXPECT_EQ(info.user_code2.status, 0xF0);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), image.begin() + 40960));
    EXPECT_TRUE(std::equal(user.begin(), user.end(), image.begin() + 106496));
    // The first byte after the 5000 bytes of content must already be fill.
    EXPECT_EQ(image[40960 + 5000], 0xFF);
    EXPECT_EQ(record_at(image, 32768), info);
}

TEST(MakeFirmware, FailuresLeaveNoImageAndKeepAnOldOne) {
    // The options of one run and a part of the error text it must give. The values refer to the
    // files written in the loop: user.bin is one byte larger than 0x1000, big.bin one byte larger
    // than the v1 boot area of 24576, and small.bin fits its slot easily, so only the alignment of
    // 0x1800 can fail there.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--chip-name", "QZ759X"}, "chip name error!"},
        {{"--chip-name", "QZ758Y"}, "please add bootloader file."},
        {{"--chip-name", "QZ742XXXX"}, "chip name is too long!"},
        {{"--boot-file", "big.bin"}, "bootloader is too large!"},
        {{"--user-code", "user.bin", "--user-code-size", "0x1000"}, "user-code partition overflow!"},
        {{"--asr-file", "small.bin", "--asr-size", "0x1800"}, "asr-size must align to 4KB!"},
        {{"--nvdata-size", "100"}, "nvdata-size must align to 4KB!"},
        {{"--rom-size", "0x8000"}, "rom size overflow!"},
        {{"--boot-file", "missing.bin"}, "missing.bin"},
        {{"-f", "v3"}, "v3"},
        {{"--output-path", "no-such-dir"}, "no-such-dir"},
        {{"--hardware-version", "2.0"}, "2.0"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        qz::test::write_bytes(dir / "user.bin", Bytes(4097, 1));
        qz::test::write_bytes(dir / "big.bin", Bytes(24577, 2));
        qz::test::write_bytes(dir / "small.bin", Bytes(100, 3));
        // This is the name a default run would write to, so an image opened too early for writing
        // would destroy the old text.
        qz::test::write_text(dir / "Firmware_2.0.0.bin", "previous image");
        std::vector<std::string> args = {"mf"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_qzkit(args, dir.path());
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(qz::test::read_text(dir / "Firmware_2.0.0.bin"), "previous image") << c.message;
        std::size_t files = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        // The four are user.bin, big.bin, small.bin and the old image.
        EXPECT_EQ(files, 4u) << c.message;  // no temporary left behind
    }
}

// A complete, valid configuration. Several tests alter it by searching for exact pieces of its
// text, so a line changed here must be changed there too; a piece that is not found makes
// std::string::replace throw. Partition sizes of 0 leave the slot length to the content, and
// flash_size counts in units of 1048576 bytes.
const char* kIni = R"([TOOLS]
chipid = QZ746X
[PACKAGE]
FacterID = 7
productid = 8
HARD_NAME =  Board X
hard_version_A = 1
hard_version_B = 2
hard_version_C = 3
soft_name = App
soft_version_1 = 4
soft_version_2 = 5
soft_version_3 = 6
user_path = user.bin
user_size = 0x2000
user_version = 9
asr_path = asr.bin
command_size = 0
command_version = 10
dnn_path = nn.bin
module_size = 0
module_version = 11
voice_path = voice.bin
voice_size = 0
voice_version = 12
user_file_path = file.bin
user_file_size = 0
user_file_version = 13
NV_size = 0x1000
flash_size = 4
)";

void write_partition_files(const TempDir& dir) {
    // The first letter of each name goes into its pattern. The five letters differ, so the files
    // get different arguments; a new file should bring a new first letter.
    for (const char* name : {"user.bin", "asr.bin", "nn.bin", "voice.bin", "file.bin"})
        qz::test::write_bytes(dir / name, qz::test::pattern_bytes(100, static_cast<std::uint32_t>(name[0])));
}

TEST(MakeFirmware, IniFileReplacesOptions) {
    TempDir dir;
    write_partition_files(dir);
    qz::test::write_text(dir / "cfg.ini", kIni);
    // The board name on the command line must lose against HARD_NAME, which the check of HWName
    // below confirms.
    auto r = run_qzkit({"mf", "--ini-file", "cfg.ini", "--board-name", "ignored"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // every file given by the ini file
    Bytes image = read_bytes(dir / "App_4.5.6.bin");
    auto info = record_at(image, 8192);  // QZ746X selects layout v2
    EXPECT_EQ(info.FirwareFormatVer, 2);
    EXPECT_EQ(info.ManufacturerID, 7u);
    EXPECT_EQ(info.ProductID[0], 8u);
    EXPECT_EQ(qz::field_text(info.HWName), "Board X");
    EXPECT_EQ(info.HWVersion, 0x00010203u);
    EXPECT_EQ(info.user_code1.version, 9u);
    // The user code holds only 100 bytes, but user_size reserves 0x2000, so the next partition
    // starts 8192 bytes after 16384.
    EXPECT_EQ(info.asr_cmd_model.address, 16384u + 8192u);
    EXPECT_EQ(info.user_file.version, 13u);
    EXPECT_EQ(info.ConsumerDataSize, 4096u);
    // The area lies at the very end of the flash: 4 MiB less its own 4096 bytes.
    EXPECT_EQ(info.ConsumerDataStartAddr, 4u * 1048576u - 4096u);
}

// The entry point on bytes in memory (as the tests and the fuzz target call
// it) makes the image main writes from the same ini file and partition files.
TEST(MakeFirmware, EntryPointOnBytesMakesTheImageMainWrites) {
    TempDir dir;
    write_partition_files(dir);
    qz::test::write_text(dir / "cfg.ini", kIni);
    auto r = run_qzkit({"mf", "--ini-file", "cfg.ini"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    namespace mf = qz::firmware_maker;
    mf::Options options;
    EXPECT_EQ(mf::missing_partition_warnings(options), kWarnings);
    const std::string ini = kIni;
    // The callback opens the files the ini text names. Here it looks them up in the temporary
    // directory and serves them from memory, as the test process does not run in that directory.
    mf::apply_ini(options, std::span(reinterpret_cast<const std::uint8_t*>(ini.data()), ini.size()), "cfg.ini",
                  [&](const std::string& path) -> std::shared_ptr<qz::InputFile> {
                      return qz::memory_input_file(path, read_bytes(dir / path));
                  });
    EXPECT_TRUE(mf::missing_partition_warnings(options).empty());
    EXPECT_EQ(mf::image_path(options), std::filesystem::path(".") / "App_4.5.6.bin");
    // Asked for only after apply_ini, because the chipid in the ini text decides which bootloader
    // is used.
    const std::string boot_name = mf::bootloader_file_name(options);
    qz::MemoryOutput image;
    mf::build_image(options, *qz::memory_input_file(boot_name, bootloader(boot_name)), image);
    EXPECT_EQ(image.bytes, read_bytes(dir / "App_4.5.6.bin"));
}

// A bootloader may fill its boot area exactly; one byte more is refused.
TEST(MakeFirmware, BootloaderUpToTheSizeOfItsArea) {
    struct Case {
        const char* format;
        std::size_t size;
        bool fits;
    } cases[] = {
        {"v1", 24576, true}, {"v1", 24577, false},
        {"v2", 8192, true},  {"v2", 8193, false},
    };
    for (const Case& c : cases) {
        qz::firmware_maker::Options options;
        options.format = c.format;
        qz::MemoryOutput image;
        // Filled with 0xB0 so that the last byte of the bootloader can be told apart from the
        // first byte after it.
        const auto boot = qz::memory_input_file("boot.bin", Bytes(c.size, 0xB0));
        if (c.fits) {
            EXPECT_NO_THROW(qz::firmware_maker::build_image(options, *boot, image)) << c.format << " " << c.size;
            EXPECT_EQ(image.bytes.at(c.size - 1), 0xB0);
            EXPECT_NE(image.bytes.at(c.size), 0xB0) << "the record follows the boot area";
        } else {
            try {
                qz::firmware_maker::build_image(options, *boot, image);
                // Reached only when build_image returns without throwing.
                ADD_FAILURE() << c.format << " " << c.size << " was accepted";
            } catch (const qz::Error& e) {
                EXPECT_NE(std::string(e.what()).find("bootloader is too large!"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(MakeFirmware, IniChipidDecidesOnlyKnownFormats) {
    // The format option goes against the chipid in the first two cases and must be overruled:
    // QZ742X forces v1 and QZ742X_LITE forces v2. QZ758X fixes no format, so the same chipid
    // appears with both options and each time the option decides.
    struct Case {
        const char* chipid;
        const char* format_option;
        std::size_t record_offset;
    } cases[] = {{"QZ742X", "v2", 24576}, {"QZ742X_LITE", "v1", 8192}, {"QZ758X", "v2", 8192}, {"QZ758X", "v1", 24576}};
    for (const auto& c : cases) {
        TempDir dir;
        write_partition_files(dir);
        std::string ini = kIni;
        // 6 is the length of QZ746X; the replacement may be longer.
        ini.replace(ini.find("QZ746X"), 6, c.chipid);
        qz::test::write_text(dir / "cfg.ini", ini);
        auto r = run_qzkit({"mf", "--ini-file", "cfg.ini", "-f", c.format_option}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        Bytes image = read_bytes(dir / "App_4.5.6.bin");
        EXPECT_EQ(record_at(image, c.record_offset).FirwareFormatVer, c.record_offset == 8192 ? 2 : 1) << c.chipid;
    }
}

TEST(MakeFirmware, IniFileErrorsNameWhatIsWrong) {
    struct Case {
        // An empty from leaves the text alone and makes the run ask for missing.ini, a file that
        // is not there.
        std::string from, to;  // replace in the good ini text
        std::string message;
        int status;
    } cases[] = {
        {"", "", "cannot read ini-file: missing.ini", 1},
        {"[TOOLS]", "[tools]", "[TOOLS]", 1},  // section names are exact
        {"soft_version_2 = 5\n", "", "soft_version_2", 1},
        {"user_size = 0x2000", "user_size = 010", "user_size", 1},
        {"asr_path = asr.bin", "asr_path = nope.bin", "nope.bin", 1},
        {"user_version = 9", "user_version = x", "user_version", 1},
        {"FacterID = 7", "FacterID = seven", "seven", 1},
        {"[PACKAGE]", "[PACKAGE\n", "malformed line", 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_partition_files(dir);
        std::string ini = kIni;
        // Only the first match is replaced, so from must be a piece whose first occurrence is the
        // line meant.
        if (!c.from.empty()) ini.replace(ini.find(c.from), c.from.size(), c.to);
        qz::test::write_text(dir / "cfg.ini", ini);
        std::string name = c.from.empty() ? "missing.ini" : "cfg.ini";
        auto r = run_qzkit({"mf", "--ini-file", name}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "App_4.5.6.bin"));
    }
}

TEST(MakeFirmware, LongIniValuesAreNotCut) {
    TempDir dir;
    write_partition_files(dir);
    // Gives a path of 362 characters. It is split into three directories because common file
    // systems limit a single name to 255 bytes.
    std::string long_dir = std::string(120, 'a') + "/" + std::string(120, 'b') + "/" + std::string(120, 'c');
    std::filesystem::create_directories(dir / long_dir);
    qz::test::write_bytes(dir / long_dir / "user.bin", Bytes(10, 0x42));
    std::string ini = kIni;
    // 20 is the length of the text searched for, "user_path = user.bin".
    ini.replace(ini.find("user_path = user.bin"), 20, "user_path = " + long_dir + "/user.bin");
    qz::test::write_text(dir / "cfg.ini", ini);
    auto r = run_qzkit({"mf", "--ini-file", "cfg.ini"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The size tells the two files apart: 10 bytes at the long path, 100 in the user.bin beside
    // the ini file.
    EXPECT_EQ(record_at(read_bytes(dir / "App_4.5.6.bin"), 8192).user_code1.size, 10u);
}

}  // namespace

namespace {

TEST(MakeFirmware, FindsItsBootloadersWhenInstalled) {
    // <prefix>/bin/qzkit with the data in <prefix>/share/qzkit/binary.
    TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/qzkit");
    std::filesystem::copy_file(qz::test::program_path("qzkit"), prefix / "bin/qzkit");
    // Replaces the copied mode, so that the owner can run the copy and delete it again.
    std::filesystem::permissions(prefix / "bin/qzkit", std::filesystem::perms::owner_all);
    // Without the recursive option this copies the files directly inside the directory and leaves
    // out subdirectories.
    std::filesystem::copy(std::filesystem::path(QZ_SOURCE_DIR) / "resources/binary", prefix / "share/qzkit/binary");
    // A separate working directory, so the bootloader cannot be found by a path relative to it.
    TempDir work;
    auto r = qz::test::run_process(prefix / "bin/qzkit", {"mf", "-f", "v2", "--chip-name", "QZ746X"}, work.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes image = read_bytes(work / "Firmware_2.0.0.bin");
    Bytes boot = bootloader("qz746x_bootloader.bin");
    EXPECT_TRUE(std::equal(boot.begin(), boot.end(), image.begin()));
}

}  // namespace
