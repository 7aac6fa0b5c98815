/*
 * Runs the built qzkit program to check its gpt command, which prints the partition table record
 * of a firmware image. Each case works in a temporary directory of its own, gets an image from the
 * mf command or from raw bytes, changes it where needed, and then checks the exit status and the
 * printed text. The record is 278 bytes long and sits at 0x2000 in layout v2 and at 0x6000 in
 * layout v1, so the edited images are changed or cut at offsets counted from there.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qz::test::run_qzkit;
using qz::test::TempDir;

// Opens and closes a complete listing. A run that fails partway, as with neither.bin below, prints
// the opening one but not the closing one.
const std::string kRule = "======================================\n";

TEST(GetPartitionTable, PrintsTheNineLinesOfADefaultImage) {
    TempDir dir;
    ASSERT_EQ(run_qzkit({"mf", "-f", "v2", "--firmware-version", "2.0.0"}, dir.path()).status, 0);
    // Without a file argument gpt reads Firmware_V456.bin in the working directory, while mf names
    // its output after the firmware name and version, so the image is renamed first.
    std::filesystem::rename(dir / "Firmware_2.0.0.bin", dir / "Firmware_V456.bin");
    auto r = run_qzkit({"gpt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRule +
                         "firmware:  Firmware_V456.bin\n"
                         "ManufacturerID:  100\n"
                         "ProductID:  100\n"
                         "HWName:  DEMO_Board\n"
                         "HWVersion:  2 . 0 . 0\n"
                         "SWName:  Firmware\n"
                         "SWVersion:  2 . 0 . 0\n" +
                         kRule);
    EXPECT_EQ(r.err, "");
}

TEST(GetPartitionTable, NamedImageLowWordOfBrandAndFullLengthName) {
    TempDir dir;
    std::string board(64, 'B');
    ASSERT_EQ(run_qzkit({"mf", "-f", "v2", "--brand-id", "4294967296", "--board-name", board, "--hardware-version",
                         "1.2.3.4"},
                        dir.path())
                  .status,
              0);
    auto r = run_qzkit({"gpt", "Firmware_2.0.0.bin", "--firmware-name", "unused"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("firmware:  Firmware_2.0.0.bin\n"), std::string::npos);
    EXPECT_NE(r.out.find("ProductID:  0\n"), std::string::npos);
    EXPECT_NE(r.out.find("HWName:  " + board + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("HWVersion:  1 . 2 . 3\n"), std::string::npos);
}

TEST(GetPartitionTable, LayoutV1ImageIsReadAtItsOwnRecord) {
    // make-firmware's default layout v1 keeps the record at 0x6000; 0x2000 lies in its boot area.
    TempDir dir;
    ASSERT_EQ(run_qzkit({"mf", "--board-name", "V1_Board"}, dir.path()).status, 0);
    std::filesystem::rename(dir / "Firmware_2.0.0.bin", dir / "Firmware_V456.bin");
    auto r = run_qzkit({"gpt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRule +
                         "firmware:  Firmware_V456.bin\n"
                         "ManufacturerID:  100\n"
                         "ProductID:  100\n"
                         "HWName:  V1_Board\n"
                         "HWVersion:  2 . 0 . 0\n"
                         "SWName:  Firmware\n"
                         "SWVersion:  2 . 0 . 0\n" +
                         kRule);
    EXPECT_EQ(r.err, "");
}

TEST(GetPartitionTable, RecordChoiceByFormatNumber) {
    // kFormatByte is the offset of the format number within the record, so it is added to either
    // record address.
    constexpr std::size_t kV2 = 0x2000, kV1 = 0x6000, kFormatByte = 161;
    TempDir dir;
    std::filesystem::create_directory(dir / "v1");
    std::filesystem::create_directory(dir / "v2");
    ASSERT_EQ(run_qzkit({"mf", "--board-name", "V1_Board", "--output-path", "v1"}, dir.path()).status, 0);
    ASSERT_EQ(run_qzkit({"mf", "-f", "v2", "--board-name", "V2_Board", "--output-path", "v2"}, dir.path()).status, 0);
    const auto v1 = qz::test::read_bytes(dir / "v1/Firmware_2.0.0.bin");
    const auto v2 = qz::test::read_bytes(dir / "v2/Firmware_2.0.0.bin");
    ASSERT_EQ(v1[kV1 + kFormatByte], 1);
    ASSERT_EQ(v2[kV2 + kFormatByte], 2);

    // A layout-v2 record wins even when a layout-v1 record follows at 0x6000.
    auto both = v2;
    // The v2 image ends before 0x6000 + 278 = 24854, so it is grown with fill bytes to hold the
    // second record; std::max keeps a longer image from being cut.
    both.resize(std::max(both.size(), kV1 + 278), 0xFF);
    std::copy_n(v1.begin() + kV1, 278, both.begin() + kV1);
    qz::test::write_bytes(dir / "both.bin", both);
    auto r = run_qzkit({"gpt", "both.bin"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HWName:  V2_Board\n"), std::string::npos) << r.out;

    // Neither a layout-v2 record at 0x2000 nor a layout-v1 one at 0x6000: the
    // bytes at 0x2000 are printed as they are, and the fill there is no name.
    auto neither = v1;
    neither[kV1 + kFormatByte] = 3;
    qz::test::write_bytes(dir / "neither.bin", neither);
    r = run_qzkit({"gpt", "neither.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    // The listing stops at HWName: 0xFF bytes print as 4294967295 in a 32-bit number but can never
    // be part of valid UTF-8 text.
    EXPECT_EQ(r.out, kRule + "firmware:  neither.bin\nManufacturerID:  4294967295\nProductID:  4294967295\n");
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos);

    // A layout-v1 record cut short by the end of the file is not taken either.
    auto cut = v1;
    // One byte less than a whole record, so gpt falls back to 0x2000 and prints the fill found
    // there.
    cut.resize(kV1 + 277);
    qz::test::write_bytes(dir / "cut.bin", cut);
    r = run_qzkit({"gpt", "cut.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ManufacturerID:  4294967295\n"), std::string::npos) << r.out;
}

TEST(GetPartitionTable, MissingOrShortImage) {
    TempDir dir;
    auto missing = run_qzkit({"gpt"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Firmware_V456.bin"), std::string::npos);
    // Here even the record at 0x2000 lacks its last byte, so nothing is printed, not even the
    // opening rule.
    qz::test::write_bytes(dir / "Firmware_V456.bin", std::vector<std::uint8_t>(8192 + 277, 0));
    auto shorter = run_qzkit({"gpt"}, dir.path());
    EXPECT_EQ(shorter.status, 1);
    EXPECT_EQ(shorter.out, "");
    EXPECT_NE(shorter.err.find("Firmware_V456.bin"), std::string::npos);
}

TEST(GetPartitionTable, WrongChecksumPrintsAnyway) {
    TempDir dir;
    ASSERT_EQ(run_qzkit({"mf", "-f", "v2"}, dir.path()).status, 0);
    auto image = qz::test::read_bytes(dir / "Firmware_2.0.0.bin");
    // XOR with 0xFF flips all eight bits, so the stored byte is sure to differ whatever it was.
    image[8192 + 276] ^= 0xFF;
    qz::test::write_bytes(dir / "Firmware_V456.bin", image);
    EXPECT_EQ(run_qzkit({"gpt"}, dir.path()).status, 0);
}

}  // namespace
