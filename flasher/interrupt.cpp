#include "flasher/interrupt.h"

#include <atomic>

namespace qz::flash {

namespace {
std::atomic<bool> requested{false};  // lock-free: usable from a signal handler
// Each port's upgrade runs on a thread of its own and holds only for itself.
thread_local int holds = 0;
}  // namespace

void request_interrupt() { requested.store(true); }
bool interrupt_requested() { return holds == 0 && requested.load(); }
void clear_interrupt() { requested.store(false); }

InterruptHold::InterruptHold() { ++holds; }
InterruptHold::~InterruptHold() { --holds; }

}  // namespace qz::flash
