#pragma once
#include <stdexcept>
#include <string>

namespace qz {

// A handler stopped with a message: qzkit prints it on standard error and exits with 1.
struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A handler ends the program itself with this exit status (its messages are already out).
// Thrown rather than calling exit() so that files and logs are closed by destructors.
struct ExitRequest {
    int status;
};

}  // namespace qz
