/*
 * Wraps a CLI11 app so that commands declare their options by kind and get the parsed values in
 * their own variables. Each add method passes a small sink, which holds a reference to the
 * caller's variable, to a shared declare function; CLI11 calls it during parsing. The variables
 * must therefore stay alive and in place until parsing is over. Values that can't be converted
 * become CLI11 validation errors, so they are reported like other usage errors.
 */
#include "toolkit/cli/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string_view>
#include <utility>

namespace qz::cli {

Command::Command(CLI::App& app, std::string display_name)
    : app_(app), display_name_(std::move(display_name)) {}

void Command::set_version(const std::string& version) {
    CLI::Option* opt = app_.set_version_flag("-v,--version", display_name_ + " " + version, "show version and exit");
    // Acts as soon as the flag is met, so the version is shown even when required options are
    // missing.
    opt->trigger_on_parse();
}

Command& Command::add_subcommand(const std::string& name, const std::string& alias, const std::string& description) {
    CLI::App* sub = app_.add_subcommand(name, description);
    if (!alias.empty()) sub->alias(alias);
    // Allows at most one nested subcommand and accepts none, so the caller has to handle the case
    // where nothing was chosen.
    sub->require_subcommand(0, 1);
    // The display name grows with the nesting: "tool" with a subcommand "hex" gives "tool hex".
    // The returned reference is to the element held in children_.
    return children_.emplace_back(*sub, display_name_ + " " + name);
}

// Looks at direct children only; for nested subcommands, ask the result again until it returns
// null.
Command* Command::chosen_subcommand() {
    for (Command& child : children_)
        if (child.app_.parsed()) return &child;
    return nullptr;
}

namespace {

using TextSink = std::function<void(const std::string&)>;
using IntegerSink = std::function<void(Int)>;

// One declaration per kind of option; the sink receives the parsed value.

CLI::Option* declare_text(CLI::App& app, const std::string& names, const std::string& help, TextSink sink) {
    return app.add_option_function<std::string>(names, std::move(sink), help);
}

CLI::Option* declare_optional_text(CLI::App& app, const std::string& names, const std::string& help, TextSink sink) {
    auto* opt = app.add_option_function<std::vector<std::string>>(
        names,
        [sink = std::move(sink)](const std::vector<std::string>& v) {
            // "-i" without a value counts as not given.
            if (!v.empty() && !v.back().empty()) sink(v.back());
        },
        help);
    // Allows the option to stand without a value, which is why the sink above has to deal with an
    // empty list or word.
    opt->expected(0, 1);
    opt->allow_extra_args(false);  // at most one word: "-i a b" leaves b to the positional
    return opt;
}

// The parse function is the only difference between the decimal and sized kinds. It returns no
// value for text it rejects, and the sink is then not called, so the variable keeps its content.
CLI::Option* declare_integer(CLI::App& app, const std::string& names, const std::string& help,
                             std::optional<Int> (*parse)(std::string_view), IntegerSink sink) {
    auto* opt = app.add_option(names, help);
    opt->type_name("INT");
    opt->each([parse, sink = std::move(sink)](const std::string& text) {
        auto v = parse(text);
        if (!v) throw CLI::ValidationError("invalid integer value: '" + text + "'");
        sink(*v);
    });
    return opt;
}

CLI::Option* declare_integer_list(CLI::App& app, const std::string& names, int count, const std::string& help,
                                  std::function<void(std::vector<Int>)> sink) {
    auto* opt = app.add_option_function<std::vector<std::string>>(
        names,
        [names, sink = std::move(sink)](const std::vector<std::string>& texts) {
            // Collected in full before the sink runs, so one bad number leaves the caller's list
            // untouched instead of half replaced.
            std::vector<Int> values;
            for (const auto& t : texts) {
                auto v = parse_decimal_integer(t);
                if (!v) throw CLI::ValidationError(names, "invalid integer value: '" + t + "'");
                values.push_back(*v);
            }
            sink(std::move(values));
        },
        help);
    opt->expected(count);
    opt->allow_extra_args(false);  // exactly `count` values: a following positional is not swallowed
    opt->type_name("N");
    return opt;
}

}  // namespace

CLI::Option* Command::add_text(const std::string& names, std::string& value, const std::string& help) {
    return declare_text(app_, names, help, [&value](const std::string& v) { value = v; });
}

// Leaves the optional empty when the option isn't given, so the caller can tell that from an empty
// text.
CLI::Option* Command::add_text(const std::string& names, std::optional<std::string>& value, const std::string& help) {
    return declare_text(app_, names, help, [&value](const std::string& v) { value = v; });
}

CLI::Option* Command::add_optional_text(const std::string& names, std::string& value, const std::string& help) {
    return declare_optional_text(app_, names, help, [&value](const std::string& v) { value = v; });
}

CLI::Option* Command::add_optional_text(const std::string& names, std::optional<std::string>& value,
                                        const std::string& help) {
    return declare_optional_text(app_, names, help, [&value](const std::string& v) { value = v; });
}

CLI::Option* Command::add_decimal_integer(const std::string& names, Int& value, const std::string& help) {
    return declare_integer(app_, names, help, parse_decimal_integer, [&value](Int v) { value = v; });
}

// Stores the text made from the parsed number and not the words typed by the user, so the string
// holds only what the parser accepted.
CLI::Option* Command::add_decimal_integer(const std::string& names, std::string& decimal_text_value,
                                          const std::string& help) {
    return declare_integer(app_, names, help, parse_decimal_integer,
                           [&decimal_text_value](Int v) { decimal_text_value = decimal_text(v); });
}

CLI::Option* Command::add_sized_integer(const std::string& names, Int& value, const std::string& help) {
    return declare_integer(app_, names, help, parse_sized_integer, [&value](Int v) { value = v; });
}

CLI::Option* Command::add_integer_list(const std::string& names, int count, std::vector<Int>& values,
                                       const std::string& help) {
    return declare_integer_list(app_, names, count, help, [&values](std::vector<Int> v) { values = std::move(v); });
}

// Only ever sets true; the caller must initialise the variable, as an absent flag doesn't touch
// it.
CLI::Option* Command::add_flag(const std::string& names, bool& value, const std::string& help) {
    return app_.add_flag_callback(names, [&value]() { value = true; }, help);
}

// Opens the file during parsing, so the command starts with a file that is ready to read and a bad
// path fails before it runs.
CLI::Option* Command::add_file(const std::string& names, std::shared_ptr<InputFile>& file, const std::string& help) {
    auto* opt = app_.add_option(names, help);
    opt->type_name("FILE");
    opt->each([&file](const std::string& path) {
        try {
            // Assigned only once the open has succeeded, so a failure leaves the pointer as it
            // was. Only InputError is turned into a usage error; other exceptions pass through.
            file = open_input_file(path);
        } catch (const InputError& e) {
            throw CLI::ValidationError("can't open '" + path + "': " + e.reason);
        }
    });
    return opt;
}

}  // namespace qz::cli
