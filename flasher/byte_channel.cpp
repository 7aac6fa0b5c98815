#include "flasher/byte_channel.h"

#include <cstring>

namespace qz::flash {

std::string ByteChannel::error_words(int error) const { return std::strerror(error); }

std::string ByteChannel::error_line(int error) const {
    return "error:" + std::to_string(error) + " (" + error_words(error) + ")\n";
}

}  // namespace qz::flash
