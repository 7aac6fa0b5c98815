#pragma once
// The upgrade agent qzflash loads into the device's SRAM, compiled into the
// program at build time (our placeholder unless the build was given a vendor's
// agent with -DQZ_AGENT_FILE). The build takes AGENT_SIZE from this file.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::flash {

inline constexpr std::size_t AGENT_SIZE = 18624;
// Where the agent holds its SRAM load address (u32, little-endian).
inline constexpr std::size_t AGENT_LOAD_ADDRESS_OFFSET = 268;

std::span<const std::uint8_t> upgrade_agent();

// Whether the built-in agent is our placeholder, which a real device does not run.
bool upgrade_agent_is_placeholder();
// The file name the built-in agent was made from.
const char* upgrade_agent_source();

}  // namespace qz::flash
