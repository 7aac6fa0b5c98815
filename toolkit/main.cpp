#include "toolkit/cli/frontend.h"
#include "toolkit/log/logger.h"

int main(int argc, char** argv) {
    qz::log::setup();
    return qz::cli::run(argc, argv);
}
