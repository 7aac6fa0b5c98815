/*
 * Watches the list of serial ports and runs one board on its own thread whenever a slot gets a new
 * one. Each poll compares the ports present with those of the poll before and with the slots still
 * busy; what is new is started, and its outcome is added to the slot's summary. One mutex guards
 * the summaries and the busy set, and the threads are joined before the summaries are returned.
 */
#include "flasher/board_watch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "flasher/exit_status.h"

namespace qz::flash {

namespace {

std::string lower(std::string text) {
    // The cast keeps bytes above 127 from reaching tolower() as negative values, which is
    // undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class NullConsole final : public Console {
public:
    void write(std::string_view) override {}
};

}  // namespace

std::string watch_slot(const PortInfo& port) {
    return port.location.empty() ? port.port : std::string(PIN_BY_LOCATION) + port.location;
}

bool watch_matches(const PortInfo& port, const std::vector<std::string>& match) {
    // A port without a USB id is refused even when the match list is empty, which otherwise takes
    // every port.
    if (port.usb_id.empty()) return false;
    if (match.empty()) return true;
    const std::string id = lower(port.usb_id);
    return std::any_of(match.begin(), match.end(), [&](const std::string& m) { return lower(m) == id; });
}

// A slot is fresh when the previous look did not have it: present, present, absent, present starts
// a board at the first and the last look. One that returns while busy is noted as seen but not
// started, and has to be absent for a look before it counts as fresh.
std::vector<PortInfo> BoardWatch::look(const std::vector<PortInfo>& present, const std::set<std::string>& busy) {
    std::vector<PortInfo> fresh;
    std::set<std::string> now;
    for (const PortInfo& p : present) {
        if (!watch_matches(p, match_)) continue;
        const std::string slot = watch_slot(p);
        // Two ports can give the same slot; the first one listed is used.
        if (!now.insert(slot).second) continue;
        if (!seen_.count(slot) && !busy.count(slot)) fresh.push_back(p);
    }
    seen_ = std::move(now);
    return fresh;
}

std::vector<PortSummary> run_watch(const WatchConfig& config, const WatchRun& run, Console& out, Console& err) {
    std::mutex lock;  // the summaries, the busy slots and both consoles
    std::map<std::string, PortSummary> summaries;
    std::vector<std::string> order;
    std::set<std::string> busy;
    std::vector<std::thread> threads;
    std::atomic<unsigned> started{0}, finished{0};
    BoardWatch watch(config.match);
    auto stopping = [&] {
        return (config.stop_requested && config.stop_requested()) || (config.count && finished >= config.count);
    };
    while (!stopping()) {
        std::vector<PortInfo> fresh;
        {
            // Listed before the lock is taken, so a slow listing does not hold up the board
            // threads.
            const std::vector<PortInfo> present = config.list();
            std::lock_guard<std::mutex> guard(lock);
            fresh = watch.look(present, busy);
        }
        for (const PortInfo& p : fresh) {
            // Counts boards started, not finished, so those still running cannot let the total go
            // over the limit.
            if (config.count && started >= config.count) break;
            ++started;
            const std::string slot = watch_slot(p);
            {
                std::lock_guard<std::mutex> guard(lock);
                // Marked before the thread exists, so the next look already finds the slot busy.
                busy.insert(slot);
                if (!summaries.count(slot)) {
                    order.push_back(slot);
                    summaries[slot].port = slot;
                }
            }
            // slot and port are copied because the loop's variables are gone before the thread
            // ends; the rest is captured by reference and outlives it through the join below.
            threads.emplace_back([&, slot, port = p.port] {
                std::unique_ptr<Console> board_out = std::make_unique<NullConsole>();
                std::unique_ptr<Console> board_err = std::make_unique<NullConsole>();
                if (config.screen) board_out = config.screen->board_console(slot);
                else board_err = std::make_unique<PrefixedConsole>(err, lock, slot + ": ");
                const RunOutcome r = run(slot, port, *board_out, *board_err);
                // This console was given the same mutex, so it is destroyed before the thread
                // locks it.
                board_err.reset();
                if (r.counted && config.screen) config.screen->board_ended(slot, r);
                std::lock_guard<std::mutex> guard(lock);
                busy.erase(slot);
                if (r.counted) {
                    PortSummary& s = summaries[slot];
                    // The board's number is taken before the counters move: after 3 passed and 1
                    // failed, this is board 5.
                    if (config.board_lines) out.write(board_line(slot, s.passed + s.failed + 1, r));
                    s.cut = s.cut || r.status == EXIT_INTERRUPTED;
                    s.last_status = r.status;
                    s.seconds += r.seconds;
                    if (r.status == 0) ++s.passed;
                    else if (s.failed++ == 0) s.first_failure = r.status;
                    if (r.code_bytes_per_s) {
                        s.code_rate_sum += *r.code_bytes_per_s;
                        ++s.code_rates;
                    }
                }
                ++finished;
            });
        }
        // Sleeps in steps of 10 ms so that a stop is noticed early; a poll of 35 ms takes four
        // steps, 40 ms.
        for (auto waited = std::chrono::milliseconds(0); waited < config.poll && !stopping();
             waited += std::chrono::milliseconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : threads) t.join();
    std::vector<PortSummary> results;
    for (const std::string& slot : order) results.push_back(summaries[slot]);
    return results;
}

}  // namespace qz::flash
