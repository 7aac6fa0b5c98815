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

class InterruptHold {
public:
    InterruptHold();
    ~InterruptHold();
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
};

}  // namespace qz::flash
