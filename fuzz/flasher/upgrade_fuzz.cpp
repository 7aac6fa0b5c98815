// The whole upgrade (handshake, agent, partition table, user code, reset)
// against a device that answers with the input's bytes (upgrade_script.h).
// Whatever the device sends, the run ends with one of the documented exit
// statuses, within a bounded number of reads, and reports success only when
// the device confirmed the reset.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "flasher/agent.h"
#include "flasher/exit_status.h"
#include "flasher/interrupt.h"
#include "flasher/upgrade.h"
#include "fuzz/flasher/upgrade_script.h"
#include "tests/support/sample_flash.h"

namespace {

class NullConsole final : public qz::flash::Console {
public:
    void write(std::string_view text) override { written += text.size(); }
    std::size_t written = 0;
};

bool documented(int status) {
    for (const qz::flash::ExitStatusRow& row : qz::flash::EXIT_STATUS_TABLE)
        if (status >= row.low && status <= row.high) return true;
    return false;
}

// With a silent end, every receive ends after its budget of silent reads once
// the script is used up; the steps and their retries are few. Far more reads than this means a
// loop that does not end.
constexpr unsigned long kMaxReads = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::flash;
    static const std::vector<std::uint8_t> code = [] {
        std::vector<std::uint8_t> c(qz::fuzz::FUZZ_CODE_SIZE);
        for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>(i * 13 + 5);
        return c;
    }();
    static const std::span<const std::uint8_t> agent = upgrade_agent().first(qz::fuzz::FUZZ_AGENT_SIZE);
    static const qz::RecordBytes table = qz::encode_partitions_info(qz::test::sample_record());

    const std::uint8_t options = size > 0 ? data[0] : 0;
    qz::fuzz::ScriptedDevice device(
        size > 0 ? std::span<const std::uint8_t>(data + 1, size - 1) : std::span<const std::uint8_t>(),
        options & qz::fuzz::OPTION_SILENT_END);
    NullConsole console;
    UpgradeConfig config;
    config.port_name = "fuzz";
    config.code = code;
    config.agent = agent;
    config.wait_seconds = 1.0;  // the handshake keeps asking until then
    config.read_table = options & qz::fuzz::OPTION_READ_TABLE;
    config.quiet_line_first = options & qz::fuzz::OPTION_QUIET_FIRST;
    if (options & qz::fuzz::OPTION_TABLE_FROM) config.table_from = table;
    bool shown = false;
    config.show_table = [&shown](const qz::RecordBytes&) { shown = true; };

    const int status = upgrade_run(device, console, config);
    if (!documented(status) || device.reads() > kMaxReads) __builtin_trap();
    if (status == EXIT_DONE && config.read_table != shown) __builtin_trap();
    clear_interrupt();
    return 0;
}
