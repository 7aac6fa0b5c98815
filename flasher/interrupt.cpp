#include "flasher/interrupt.h"

#include <atomic>

namespace qz::flash {

namespace {
std::atomic<bool> requested{false};  // lock-free: usable from a signal handler
std::atomic<bool> idle_stop{false};
// Each port's upgrade runs on a thread of its own and holds only for itself.
thread_local int holds = 0;
}  // namespace

void request_interrupt() { requested.store(true); }
bool interrupt_requested() { return holds == 0 && requested.load(); }
void clear_interrupt() {
    requested.store(false);
    idle_stop.store(false);
}
void request_stop_when_idle() { idle_stop.store(true); }
bool stop_when_idle_requested() { return idle_stop.load(); }

InterruptHold::InterruptHold() { ++holds; }
InterruptHold::~InterruptHold() { --holds; }

}  // namespace qz::flash
