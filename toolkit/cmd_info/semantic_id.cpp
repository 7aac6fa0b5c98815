#include "toolkit/cmd_info/semantic_id.h"

#include "toolkit/error.h"

namespace qz::cmd_info {

void correct_semantic_id(const std::string&) { throw qz::Error("--correct-semantic-id is not supported yet"); }

}  // namespace qz::cmd_info
