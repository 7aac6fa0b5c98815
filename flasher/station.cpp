/*
 * Runs a flashing function on several ports at once, one thread per port, and turns the outcomes
 * into text lines and an exit status. Each thread adds its counted outcomes to its own PortSummary
 * and goes round again while repeat is set and no stop is requested. With a screen, a board's
 * output goes there; without one, its error text reaches the shared console through
 * PrefixedConsole.
 */
#include "flasher/station.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "flasher/exit_status.h"

namespace qz::flash {

namespace {
class NullConsole final : public Console {
public:
    void write(std::string_view) override {}
};
}  // namespace

// A '\r' is judged by the character after it, which may come in a later call, so the verdict waits
// in pending_cr_. "10%\r20%\r\n" drops "10%" when the '2' arrives and sends "20%" at the '\n'.
void PrefixedConsole::write(std::string_view text) {
    for (char c : text) {
        if (pending_cr_) {
            pending_cr_ = false;
            if (c == '\n') {
                emit();
                continue;
            }
            line_.clear();  // overwritten by what follows
        }
        if (c == '\r') {
            pending_cr_ = true;
        } else if (c == '\n') {
            emit();
        } else {
            line_ += c;
        }
    }
}

// A line left hanging on a '\r' is sent too, as nothing has overwritten it; a second call finds
// line_ empty and sends nothing.
void PrefixedConsole::finish() {
    pending_cr_ = false;
    emit();
}

void PrefixedConsole::emit() {
    if (line_.empty()) return;
    std::string whole = prefix_ + line_ + "\n";
    line_.clear();
    // The line is put together beforehand and goes out in one write under the lock, so another
    // port's line cannot land inside it.
    std::lock_guard<std::mutex> guard(lock_);
    target_.write(whole);
}

std::string status_meaning(int status) {
    // The words of the exit status table that --help prints.
    const ExitStatusRow* row = exit_status_row(status);
    return row ? std::string(row->cause) : "failed";
}

std::string summary_table(const std::vector<PortSummary>& ports) {
    std::size_t width = 4;
    for (const PortSummary& p : ports) width = std::max(width, p.port.size());
    std::string table;
    char line[512];
    std::snprintf(line, sizeof line, "%-*s  %-6s  %6s  %6s  %6s  %9s  %12s  %s\n", static_cast<int>(width), "port",
                  "result", "passed", "failed", "status", "time", "user code", "meaning");
    table += line;
    for (const PortSummary& p : ports) {
        const unsigned runs = p.passed + p.failed;
        const char* result = runs == 0 ? "none" : p.failed == 0 ? "ok" : "FAILED";
        const int status = p.failed ? p.first_failure : p.last_status;
        char time[32] = "-", rate[32] = "-";
        if (runs) std::snprintf(time, sizeof time, "%.2f s", p.seconds / runs);
        // The mean covers just the runs that reported a rate: 90000 and 110000 bytes/s give 100.0
        // kB/s.
        if (p.code_rates) std::snprintf(rate, sizeof rate, "%.1f kB/s", p.code_rate_sum / p.code_rates / 1000);
        std::snprintf(line, sizeof line, "%-*s  %-6s  %6u  %6u  %6d  %9s  %12s  %s\n", static_cast<int>(width),
                      p.port.c_str(), result, p.passed, p.failed, status, time, rate,
                      runs ? status_meaning(status).c_str() : "no device");
        table += line;
    }
    return table;
}

std::string board_line(const std::string& port, unsigned board, const RunOutcome& r) {
    char line[256];
    if (r.status == EXIT_DONE) {
        std::snprintf(line, sizeof line, "PASS  %s  board %u  %.2f s\n", port.c_str(), board, r.seconds);
        return line;
    }
    std::snprintf(line, sizeof line, "FAIL  %s  board %u  status %d (%s)", port.c_str(), board, r.status,
                  status_meaning(r.status).c_str());
    return std::string(line) + (r.message.empty() ? "" : ": " + r.message) + "\n";
}

// An interruption on any port outranks a failure on an earlier one, hence two passes over the
// list.
int station_status(const std::vector<PortSummary>& ports) {
    for (const PortSummary& p : ports)
        if (p.cut) return EXIT_INTERRUPTED;
    for (const PortSummary& p : ports)
        if (p.failed) return p.first_failure;
    return 0;
}

std::vector<PortSummary> run_station(const StationConfig& config, const PortRun& run, Console& out, Console& err) {
    // Sized before the threads start and not resized after, so each thread's reference to its own
    // element stays valid and needs no lock.
    std::vector<PortSummary> results(config.ports.size());
    std::mutex out_lock, err_lock;
    std::vector<std::thread> threads;
    threads.reserve(config.ports.size());
    // The screen's lines in the order the ports were given.
    if (config.screen)
        for (const std::string& port : config.ports) config.screen->add_slot(port);
    for (std::size_t i = 0; i < config.ports.size(); ++i) {
        results[i].port = config.ports[i];
        // i is captured by value because the loop goes on changing it; the locals taken by
        // reference outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            PortSummary& summary = results[i];
            const std::string prefix = summary.port + ": ";
            unsigned runs = 0;
            do {
                // A board's own lines stay off standard output: its PASS or FAIL line tells it.
                std::unique_ptr<Console> port_out = std::make_unique<NullConsole>();
                std::unique_ptr<Console> port_err = std::make_unique<NullConsole>();
                if (config.screen) port_out = config.screen->board_console(summary.port);
                else port_err = std::make_unique<PrefixedConsole>(err, err_lock, prefix);
                RunOutcome r = run(summary.port, *port_out, *port_err, runs++);
                // Destroying the console sends a line left open before the pause or the board's
                // result line.
                port_err.reset();
                // Twenty sleeps of 50 ms, with the stop request asked before each, so a stop need
                // not sit out the whole second.
                if (r.port_trouble && config.repeat) {
                    // The adapter is gone or busy: try again in a second, not in a tight loop.
                    for (int i = 0; i < 20 && !(config.stop_requested && config.stop_requested()); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                if (!r.counted) {
                    // In a do-while, continue goes to the condition at the bottom, so a stop
                    // request still ends the retries.
                    if (r.port_trouble && config.repeat) continue;
                    break;
                }
                if (config.screen) config.screen->board_ended(summary.port, r);
                if (config.board_lines) {
                    // The number is taken before the tallies below change: one pass and no failure
                    // so far makes this board 2.
                    const std::string line = board_line(summary.port, summary.passed + summary.failed + 1, r);
                    std::lock_guard<std::mutex> guard(out_lock);
                    out.write(line);
                }
                summary.cut = summary.cut || r.status == EXIT_INTERRUPTED;
                summary.last_status = r.status;
                summary.seconds += r.seconds;
                // An interrupted board counts as failed as well as cut. The post-increment yields
                // 0 just once, so first_failure keeps the first status.
                if (r.status == 0) {
                    ++summary.passed;
                } else if (summary.failed++ == 0) {
                    summary.first_failure = r.status;
                }
                if (r.code_bytes_per_s) {
                    summary.code_rate_sum += *r.code_bytes_per_s;
                    ++summary.code_rates;
                }
            } while (config.repeat && !(config.stop_requested && config.stop_requested()));
        });
    }
    for (std::thread& t : threads) t.join();
    return results;
}

}  // namespace qz::flash
