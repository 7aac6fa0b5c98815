#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using qz::test::run_qzkit;
using qz::test::TempDir;

const std::string kRule = "======================================\n";

TEST(GetPartitionTable, PrintsTheNineLinesOfADefaultImage) {
    TempDir dir;
    ASSERT_EQ(run_qzkit({"mf", "-f", "v2", "--firmware-version", "2.0.0"}, dir.path()).status, 0);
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

TEST(GetPartitionTable, LayoutV1StopsAtTheUnreadableName) {
    TempDir dir;
    ASSERT_EQ(run_qzkit({"mf"}, dir.path()).status, 0);
    auto r = run_qzkit({"gpt", "Firmware_2.0.0.bin"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kRule + "firmware:  Firmware_2.0.0.bin\nManufacturerID:  4294967295\nProductID:  4294967295\n");
    EXPECT_NE(r.err.find("UTF-8"), std::string::npos);
}

TEST(GetPartitionTable, MissingOrShortImage) {
    TempDir dir;
    auto missing = run_qzkit({"gpt"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Firmware_V456.bin"), std::string::npos);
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
    image[8192 + 276] ^= 0xFF;
    qz::test::write_bytes(dir / "Firmware_V456.bin", image);
    EXPECT_EQ(run_qzkit({"gpt"}, dir.path()).status, 0);
}

}  // namespace
