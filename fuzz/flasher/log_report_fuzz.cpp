// The station log summary (--report) on arbitrary text: the input is one or
// more logs separated by NUL bytes. Every line is a board or a skipped line,
// the counts agree with each other, and both reports are made.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/log_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qz::flash;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> logs;
    unsigned lines = 0;  // lines that are not blank
    for (;;) {
        const std::size_t nul = input.find('\0');
        logs.emplace_back(input.substr(0, nul));
        if (nul == std::string_view::npos) break;
        input.remove_prefix(nul + 1);
    }
    for (const std::string& log : logs)
        for (std::size_t start = 0; start < log.size();) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            lines += log.substr(start, end - start).find_first_not_of(" \t\r") != std::string::npos;
            start = end + 1;
        }

    const LogReport r = summarise_logs(logs);
    if (r.boards + r.skipped_lines != lines || r.passes > r.boards) __builtin_trap();
    unsigned failed = 0, slot_boards = 0, slot_passes = 0;
    for (const CauseCount& c : r.failures) failed += c.boards;
    for (const SlotReport& s : r.slots) {
        slot_boards += s.boards;
        slot_passes += s.passes;
    }
    if (failed != r.boards - r.passes || slot_boards != r.boards || slot_passes != r.passes) __builtin_trap();
    if (report_text(r).empty() || report_json(r).empty()) __builtin_trap();
    return 0;
}
