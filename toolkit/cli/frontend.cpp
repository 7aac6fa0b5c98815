#include "toolkit/cli/frontend.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "common/path_text.h"
#include "common/version.h"
#include "common/error.h"

namespace qz::cli {
namespace {

void add(Command& parent, const Subcommand& s) {
    Command& cmd = parent.add_subcommand(s.name, s.alias, s.description);
    if (s.version) cmd.set_version(s.version);
    if (s.setup) s.setup(cmd);
    for (const Subcommand& n : s.nested) add(cmd, n);
}

// The innermost command chosen on the command line.
Command& innermost(Command& root) {
    Command* cmd = &root;
    while (Command* next = cmd->chosen_subcommand()) cmd = next;
    return *cmd;
}

std::string usage_line(Command& cmd) {
    std::string line = "usage: " + cmd.display_name() + " [-h]";
    if (!cmd.app().get_subcommands({}).empty()) line += " {subcommand}";
    line += " [options]";
    return line;
}

}  // namespace

int run(int argc, char** argv) {
    // The program's name as typed, without the ".exe" a Windows command line may give it.
    std::string program = argc > 0 ? path_text(utf8_path(argv[0]).filename()) : "qzkit";
    if (program.size() > 4 && (program.ends_with(".exe") || program.ends_with(".EXE"))) program.resize(program.size() - 4);

    CLI::App app("QZ chip toolkit", program);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.require_subcommand(0, 1);
    Command root(app, program);
    root.set_version(qz::PROJECT_VERSION);

    // Declaring a subcommand and its options costs more than the rest of
    // start-up together. The parser can't recognise a subcommand whose name is
    // not on the command line, so when the line starts with a subcommand
    // (no root help to list them all), only the subcommands named are declared.
    auto named_at = [&](const Subcommand& s, int i) {
        const std::string_view arg = argv[i];
        return arg == s.name || (*s.alias && arg == s.alias);
    };
    auto named = [&](const Subcommand& s) {
        for (int i = 1; i < argc; ++i)
            if (named_at(s, i)) return true;
        return false;
    };
    const auto& table = subcommand_table();
    const bool starts_with_subcommand =
        argc > 1 && std::any_of(table.begin(), table.end(), [&](const Subcommand& s) { return named_at(s, 1); });
    for (const Subcommand& s : table)
        if (!starts_with_subcommand || named(s)) add(root, s);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        Command& cmd = innermost(root);
        std::cout << cmd.app().help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << "\n";
        return 0;
    } catch (const CLI::Success&) {
        return 0;
    } catch (const CLI::ParseError& e) {
        Command& cmd = innermost(root);
        std::cerr << usage_line(cmd) << "\n" << cmd.display_name() << ": error: " << e.what() << "\n";
        return 2;
    }

    Command& chosen = innermost(root);
    if (!chosen.handler()) return 0;
    try {
        chosen.handler()();
    } catch (const ExitRequest& e) {
        std::cout.flush();
        return e.status;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cout.flush();
    return 0;
}

}  // namespace qz::cli
