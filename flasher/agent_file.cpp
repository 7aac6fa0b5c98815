#include "flasher/agent_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/crc16.h"
#include "common/le.h"

namespace qz::flash {

AgentImage load_agent_file(const std::string& path) {
    AgentImage r;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        r.error = "--agent " + path + ": Is a directory";
        return r;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        r.error = "--agent " + path + ": " + std::strerror(errno);
        return r;
    }
    // One byte more than an agent has tells a longer file apart.
    std::vector<std::uint8_t> bytes(AGENT_FILE_SIZE + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f.get());
    if (std::ferror(f.get())) {
        r.error = "--agent " + path + ": read error";
        return r;
    }
    if (got != AGENT_FILE_SIZE) {
        const std::string size = got > AGENT_FILE_SIZE ? "more than " + std::to_string(AGENT_FILE_SIZE)
                                                       : std::to_string(got);
        r.error = "--agent " + path + ": " + size + " bytes; an upgrade agent has " + std::to_string(AGENT_FILE_SIZE);
        return r;
    }
    bytes.resize(AGENT_FILE_SIZE);
    r.bytes = std::move(bytes);
    return r;
}

std::string describe_agent(std::span<const std::uint8_t> agent) {
    char text[96];
    const unsigned address =
        agent.size() >= AGENT_FILE_LOAD_ADDRESS_OFFSET + 4 ? le::get_u32(agent.data() + AGENT_FILE_LOAD_ADDRESS_OFFSET)
                                                           : 0;
    std::snprintf(text, sizeof text, "%zu bytes, CRC 0x%04X, load address 0x%08X", agent.size(),
                  crc16_xmodem(agent.data(), agent.size()), address);
    return text;
}

}  // namespace qz::flash
