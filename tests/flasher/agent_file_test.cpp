// The --agent file check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "flasher/agent_file.h"
#include "support/temp_dir.h"

using namespace qz::flash;
using qz::test::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Puts an image of exactly AGENT_FILE_SIZE bytes, a shorter one, a longer one and a folder into a
// scratch folder, then runs load_agent_file on each and on a name that does not exist. Success
// shows as an empty error with the file's bytes, a refusal as an error text that gives the reason.
TEST(AgentFile, OnlyAnAgentSizedFileIsTaken) {
    TempDir dir;
    std::vector<std::uint8_t> agent(AGENT_FILE_SIZE, 0x11);
    // Bytes 268 to 271 are a little-endian word: 00 A0 F7 1F reads as 0x1FF7A000, the load address
    // describe_agent must print below.
    agent[268] = 0x00;
    agent[269] = 0xA0;
    agent[270] = 0xF7;
    agent[271] = 0x1F;
    qz::test::write_bytes(dir / "agent.bin", agent);
    qz::test::write_bytes(dir / "short.bin", std::vector<std::uint8_t>(100));
    qz::test::write_bytes(dir / "long.bin", std::vector<std::uint8_t>(AGENT_FILE_SIZE + 5));
    fs::create_directory(dir / "folder");

    AgentImage good = load_agent_file((dir / "agent.bin").string());
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.bytes, agent);
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("18624 bytes, CRC 0x"));
    EXPECT_THAT(describe_agent(good.bytes), HasSubstr("load address 0x1FF7A000"));

    EXPECT_THAT(load_agent_file((dir / "short.bin").string()).error, HasSubstr("100 bytes; an upgrade agent has 18624"));
    EXPECT_THAT(load_agent_file((dir / "long.bin").string()).error, HasSubstr("more than 18624 bytes"));
    EXPECT_THAT(load_agent_file((dir / "folder").string()).error, HasSubstr("Is a directory"));
    EXPECT_THAT(load_agent_file((dir / "none.bin").string()).error, HasSubstr("No such file"));
}
