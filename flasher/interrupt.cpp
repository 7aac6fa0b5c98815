#include "flasher/interrupt.h"

#include <atomic>

namespace qz::flash {

namespace {
std::atomic<bool> requested{false};  // lock-free: usable from a signal handler
int holds = 0;                       // touched by the program's one thread only
}  // namespace

void request_interrupt() { requested.store(true); }
bool interrupt_requested() { return holds == 0 && requested.load(); }
void clear_interrupt() { requested.store(false); }

InterruptHold::InterruptHold() { ++holds; }
InterruptHold::~InterruptHold() { --holds; }

}  // namespace qz::flash
