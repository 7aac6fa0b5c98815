#pragma once
// One (nested) subcommand of qzkit as its component sees it: the CLI11 parser
// to declare options on, the option record that parsing fills, its version
// option and its handler.
#include <CLI/CLI.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/cli/option_record.h"

namespace qz::cli {

using Handler = std::function<void(OptionRecord&)>;

class Command {
public:
    // `display_name` is what -v prints before the version: "qzkit make-firmware".
    Command(CLI::App& app, std::string display_name);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    CLI::App& app() { return app_; }
    OptionRecord& record() { return *record_; }
    const std::string& display_name() const { return display_name_; }

    // Adds -v/--version printing "<display name> <version>" (exit status 0).
    void set_version(const std::string& version);
    void set_handler(Handler handler) { handler_ = std::move(handler); }
    const Handler& handler() const { return handler_; }

    // A nested subcommand (alias may be empty).
    Command& add_subcommand(const std::string& name, const std::string& alias, const std::string& description);
    // The nested subcommand chosen on the command line, if any.
    Command* chosen_subcommand();

    // Option declarations. `names` as CLI11 takes them ("-f,--format", "input_file");
    // the record key is the long name (or the positional name) with "-" -> "_".
    // Every declared option is in the record from the start, holding its default
    // or no value.
    CLI::Option* add_text(const std::string& names, std::optional<std::string> def, const std::string& help);
    // An option whose value may be left out ("-i" alone); then it counts as not given.
    CLI::Option* add_optional_text(const std::string& names, std::optional<std::string> def,
                                   const std::string& help);
    CLI::Option* add_decimal_integer(const std::string& names, std::optional<Int> def, const std::string& help);
    CLI::Option* add_sized_integer(const std::string& names, std::optional<Int> def, const std::string& help);
    // Exactly `count` decimal integers, kept as a list.
    CLI::Option* add_integer_list(const std::string& names, int count, const std::string& help);
    CLI::Option* add_flag(const std::string& names, const std::string& help);
    // A file opened for reading while parsing; one that can't be opened is a command-line error.
    CLI::Option* add_file(const std::string& names, const std::string& help);

    static std::string key_of(const std::string& names);

private:
    CLI::App& app_;
    std::string display_name_;
    std::shared_ptr<OptionRecord> record_;
    Handler handler_;
    std::deque<Command> children_;
};

}  // namespace qz::cli
