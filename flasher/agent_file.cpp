/*
 * Loads an upgrade agent from a file, taking one exact size only, and sums up an agent's bytes in
 * one line of text.
 */
#include "flasher/agent_file.h"

#include <cstdio>

#include "common/crc16.h"
#include "common/file_content.h"
#include "common/le.h"

namespace qz::flash {

AgentImage load_agent_file(const std::string& path) {
    AgentImage r;
    FileContent content = read_file_content(path, AGENT_FILE_SIZE);
    // The size check further down is not reached after a problem here, so a file over the limit
    // gets the required size added to its message.
    if (std::string problem = file_content_problem(content, AGENT_FILE_SIZE); !problem.empty()) {
        if (content.over_limit) problem += "; an upgrade agent has " + std::to_string(AGENT_FILE_SIZE);
        r.error = "--agent " + path + ": " + problem;
        return r;
    }
    if (content.bytes.size() != AGENT_FILE_SIZE) {
        r.error = "--agent " + path + ": " + std::to_string(content.bytes.size()) + " bytes; an upgrade agent has " +
                  std::to_string(AGENT_FILE_SIZE);
        return r;
    }
    r.bytes = std::move(content.bytes);
    return r;
}

std::string describe_agent(std::span<const std::uint8_t> agent) {
    char text[96];
    // The address is read only when all four of its bytes are there, from 272 bytes (268 + 4) up;
    // a shorter agent shows 0x00000000.
    const unsigned address =
        agent.size() >= AGENT_FILE_LOAD_ADDRESS_OFFSET + 4 ? le::get_u32(agent.data() + AGENT_FILE_LOAD_ADDRESS_OFFSET)
                                                           : 0;
    std::snprintf(text, sizeof text, "%zu bytes, CRC 0x%04X, load address 0x%08X", agent.size(),
                  crc16_xmodem(agent.data(), agent.size()), address);
    return text;
}

}  // namespace qz::flash
