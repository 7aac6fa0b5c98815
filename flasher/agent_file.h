#pragma once
// The upgrade agent qzflash loads: the one built into the program, or one read
// from a file at run time with --agent.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qz::flash {

inline constexpr std::size_t AGENT_FILE_SIZE = 18624;
inline constexpr std::size_t AGENT_FILE_LOAD_ADDRESS_OFFSET = 268;

struct AgentImage {
    std::vector<std::uint8_t> bytes;
    std::string error;  // why the file was refused; empty when it was taken
};

// Reads an agent file: it must be exactly AGENT_FILE_SIZE bytes.
AgentImage load_agent_file(const std::string& path);

// "18624 bytes, CRC 0x1234, load address 0x1FF7A000".
std::string describe_agent(std::span<const std::uint8_t> agent);

}  // namespace qz::flash
