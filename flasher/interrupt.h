#pragma once
// Ctrl-C and termination. The handler (installed by the program) only sets a
// flag; the receive loops notice it and the upgrade ends with its message.
// While a hold is in place (the partition table write, which must not be cut
// in two) the flag waits.

namespace qz::flash {

// Safe to call from a signal handler or a console control handler.
void request_interrupt();
// Whether an interruption is asked for and may be honoured now.
bool interrupt_requested();
// Forgets a request (tests).
void clear_interrupt();

// Ends the runs that are still waiting for a device to answer, and no other:
// a station that must not start another board lets the boards in progress finish.
void request_stop_when_idle();
bool stop_when_idle_requested();

class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

}  // namespace qz::flash
