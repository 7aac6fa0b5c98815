#pragma once
// The one error family of the toolkit and the libraries under it. Every
// failure that ends a command is a qz::Error (or derives from it: InputError,
// OutputError, WorkbookError, inspect's OutOfBounds) whose message names the
// file, option or value; qzkit's main prints it on standard error and exits
// with 1. Code between the thrower and main lets it pass, unless it adds
// something to the message or turns it into another outcome. See
// docs/architecture.md.
#include <stdexcept>
#include <string>

namespace qz {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A handler ends the program itself with this exit status (its messages are already out).
// Thrown rather than calling exit() so that files and logs are closed by destructors.
struct ExitRequest {
    int status;
};

}  // namespace qz
