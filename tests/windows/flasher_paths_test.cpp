// The flasher's files by names in any characters: the command line hands
// them over as UTF-8, and each must reach the wide calls (--agent,
// --table-from, --trace, the user-code file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/partition_table.h"
#include "common/path_text.h"
#include "flasher/agent_file.h"
#include "flasher/table_from.h"
#include "flasher/trace.h"
#include "flasher/user_file.h"
#include "support/temp_dir.h"

namespace {

using qz::test::TempDir;
namespace fs = std::filesystem;

// A layout-v2 flash head: boot area, then a record whose user code sits at 0x4000.
std::vector<std::uint8_t> image_head() {
    qz::Partitions_info_t info{};
    info.FirwareFormatVer = 2;
    info.user_code1 = qz::Partition_t{100, 0x4000, 16, 0x1234, 0xF0};
    info.ConsumerDataStartAddr = 0x7F8000;
    info.ConsumerDataSize = 0x8000;
    qz::RecordBytes record = qz::encode_partitions_info(info);
    info.PartitionTableChecksum = qz::status_neutral_checksum(record);
    record = qz::encode_partitions_info(info);
    std::vector<std::uint8_t> image(0x4000 + 16, 0xFF);
    std::copy(record.begin(), record.end(), image.begin() + 0x2000);
    return image;
}

TEST(FlasherPaths, ChineseNamesForEveryFileOption) {
    TempDir dir;
    const std::string folder = qz::path_text(dir.path()) + "/烧录 [1]";
    fs::create_directory(qz::utf8_path(folder));

    const std::string agent = folder + "/代理.bin";
    std::vector<std::uint8_t> agent_bytes(qz::flash::AGENT_FILE_SIZE, 0x11);
    qz::test::write_bytes(qz::utf8_path(agent), agent_bytes);
    const qz::flash::AgentImage a = qz::flash::load_agent_file(agent);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.bytes, agent_bytes);

    const std::string image = folder + "/镜像.bin";
    qz::test::write_bytes(qz::utf8_path(image), image_head());
    const qz::flash::TableFromImage t = qz::flash::load_table_from(image);
    EXPECT_EQ(t.error, "");
    EXPECT_TRUE(t.record.has_value());

    const std::string code = folder + "/用户代码.bin";
    qz::test::write_bytes(qz::utf8_path(code), {1, 2, 3});
    EXPECT_TRUE(qz::flash::UserCodeFile::load(code).ok());

    const std::string trace = folder + "/跟踪.txt";
    std::string error;
    {
        auto file = qz::flash::TraceFile::create(trace, error);
        ASSERT_TRUE(file) << error;
        file->append("A5 0F\n");
    }
    EXPECT_EQ(qz::test::read_text(qz::utf8_path(trace)), "A5 0F\n");

    // A missing file is named as given, in the same words as on POSIX.
    EXPECT_EQ(qz::flash::load_agent_file(folder + "/无.bin").error, "--agent " + folder + "/无.bin: No such file or directory");
}

}  // namespace
