#pragma once
// One (nested) subcommand of qzkit as its component sees it: the CLI11 parser
// to declare options on, its version option and its handler. A component keeps
// its options in a struct of its own; each declaration binds one member, which
// holds the default until the command line sets it.
//
// CLI11 is named here, not included: its header costs about ten seconds of
// compile in every file that includes it, and most files that include this
// one only declare options. The files that call CLI11 include <CLI/CLI.hpp>.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/input_file.h"
#include "toolkit/cli/integers.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace qz::cli {

using Handler = std::function<void()>;

class Command {
public:
    // `display_name` is what -v prints before the version: "qzkit make-firmware".
    Command(CLI::App& app, std::string display_name);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    CLI::App& app() { return app_; }
    const std::string& display_name() const { return display_name_; }

    // Adds -v/--version printing "<display name> <version>" (exit status 0).
    void set_version(const std::string& version);
    void set_handler(Handler handler) { handler_ = std::move(handler); }
    const Handler& handler() const { return handler_; }

    // A nested subcommand (alias may be empty).
    Command& add_subcommand(const std::string& name, const std::string& alias, const std::string& description);
    // The nested subcommand chosen on the command line, if any.
    Command* chosen_subcommand();

    // Option declarations, each bound to a member of the component's options
    // struct. `names` as CLI11 takes them ("-f,--format", "input_file"). A
    // member must outlive the parse; the parse only assigns to it.
    CLI::Option* add_text(const std::string& names, std::string& value, const std::string& help);
    CLI::Option* add_text(const std::string& names, std::optional<std::string>& value, const std::string& help);
    // An option whose value may be left out ("-i" alone); then it counts as not given.
    CLI::Option* add_optional_text(const std::string& names, std::string& value, const std::string& help);
    CLI::Option* add_optional_text(const std::string& names, std::optional<std::string>& value,
                                   const std::string& help);
    CLI::Option* add_decimal_integer(const std::string& names, Int& value, const std::string& help);
    // A decimal integer that the component keeps as text because another
    // source (a config file) may supply the same setting as text: stored in
    // its plain form ("+007" -> "7").
    CLI::Option* add_decimal_integer(const std::string& names, std::string& decimal_text, const std::string& help);
    CLI::Option* add_sized_integer(const std::string& names, Int& value, const std::string& help);
    // Exactly `count` decimal integers.
    CLI::Option* add_integer_list(const std::string& names, int count, std::vector<Int>& values,
                                  const std::string& help);
    CLI::Option* add_flag(const std::string& names, bool& value, const std::string& help);
    // A file opened for reading while parsing (null when not given); one that
    // can't be opened is a command-line error.
    CLI::Option* add_file(const std::string& names, std::shared_ptr<InputFile>& file, const std::string& help);

private:
    CLI::App& app_;
    std::string display_name_;
    Handler handler_;
    std::deque<Command> children_;
};

namespace detail {
template <typename Declare>
struct OptionsOf;
template <typename Options>
struct OptionsOf<void (*)(Command&, Options&)> {
    using type = Options;
};
}  // namespace detail

// The setup of a subcommand-table entry whose component keeps its options in
// a struct: a fresh struct (defaults from its member initialisers), `declare`
// binds the parser to its members, and `run` is the handler on the parsed struct.
template <auto declare, auto run>
void typed(Command& cmd) {
    using Options = typename detail::OptionsOf<decltype(declare)>::type;
    auto options = std::make_shared<Options>();
    declare(cmd, *options);
    cmd.set_handler([options] { run(*options); });
}

}  // namespace qz::cli
