#pragma once
// The upgrade agent qzflash loads into the device's SRAM, compiled into the
// program at build time (our placeholder unless the build was given a vendor's
// agent with -DQZ_AGENT_FILE).
#include <cstdint>
#include <span>

namespace qz::flash {

std::span<const std::uint8_t> upgrade_agent();

// Whether the built-in agent is our placeholder, which a real device does not run.
bool upgrade_agent_is_placeholder();
// The file name the built-in agent was made from.
const char* upgrade_agent_source();

}  // namespace qz::flash
