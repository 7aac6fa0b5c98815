#include <string>
#include <vector>

#include "common/console.h"
#include "toolkit/cli/frontend.h"
#include "toolkit/log/logger.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = qz::prepare_console(argc, argv);
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    qz::log::setup();
    return qz::cli::run(static_cast<int>(args.size()), pointers.data());
}
