#include "toolkit/cli/command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qz::cli {

Command::Command(CLI::App& app, std::string display_name)
    : app_(app), display_name_(std::move(display_name)), record_(std::make_shared<OptionRecord>()) {}

void Command::set_version(const std::string& version) {
    CLI::Option* opt = app_.set_version_flag("-v,--version", display_name_ + " " + version, "show version and exit");
    opt->trigger_on_parse();
}

Command& Command::add_subcommand(const std::string& name, const std::string& alias, const std::string& description) {
    CLI::App* sub = app_.add_subcommand(name, description);
    if (!alias.empty()) sub->alias(alias);
    sub->require_subcommand(0, 1);
    return children_.emplace_back(*sub, display_name_ + " " + name);
}

Command* Command::chosen_subcommand() {
    for (Command& child : children_)
        if (child.app_.parsed()) return &child;
    return nullptr;
}

std::string Command::key_of(const std::string& names) {
    // The long name if there is one, else the positional name, else the short name.
    std::string best;
    std::size_t start = 0;
    while (start <= names.size()) {
        std::size_t comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.rfind("--", 0) == 0) {
            best = name.substr(2);
            break;
        }
        if (name.rfind("-", 0) != 0) best = name;
        else if (best.empty()) best = name.substr(1);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::replace(best.begin(), best.end(), '-', '_');
    return best;
}

namespace {
Value value_or_none(const std::optional<std::string>& v) {
    if (v) return *v;
    return std::monostate{};
}
Value value_or_none(const std::optional<Int>& v) {
    if (v) return *v;
    return std::monostate{};
}
}  // namespace

CLI::Option* Command::add_text(const std::string& names, std::optional<std::string> def, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, value_or_none(def));
    auto rec = record_;
    auto* opt = app_.add_option_function<std::string>(
        names, [rec, key](const std::string& v) { rec->set(key, v); }, help);
    return opt;
}

CLI::Option* Command::add_optional_text(const std::string& names, std::optional<std::string> def,
                                        const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, value_or_none(def));
    auto rec = record_;
    auto* opt = app_.add_option_function<std::vector<std::string>>(
        names,
        [rec, key](const std::vector<std::string>& v) {
            // "-i" without a value counts as not given.
            if (!v.empty() && !v.back().empty()) rec->set(key, v.back());
        },
        help);
    opt->expected(0, 1);
    opt->allow_extra_args(false);  // at most one word: "-i a b" leaves b to the positional
    return opt;
}

CLI::Option* Command::add_decimal_integer(const std::string& names, std::optional<Int> def, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, value_or_none(def));
    auto rec = record_;
    auto* opt = app_.add_option(names, help);
    opt->type_name("INT");
    opt->each([rec, key, names](const std::string& text) {
        auto v = parse_decimal_integer(text);
        if (!v) throw CLI::ValidationError("invalid integer value: '" + text + "'");
        rec->set(key, *v);
    });
    return opt;
}

CLI::Option* Command::add_sized_integer(const std::string& names, std::optional<Int> def, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, value_or_none(def));
    auto rec = record_;
    auto* opt = app_.add_option(names, help);
    opt->type_name("INT");
    opt->each([rec, key, names](const std::string& text) {
        auto v = parse_sized_integer(text);
        if (!v) throw CLI::ValidationError("invalid integer value: '" + text + "'");
        rec->set(key, *v);
    });
    return opt;
}

CLI::Option* Command::add_integer_list(const std::string& names, int count, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, std::monostate{});
    auto rec = record_;
    auto* opt = app_.add_option_function<std::vector<std::string>>(
        names,
        [rec, key, names](const std::vector<std::string>& texts) {
            std::vector<Int> values;
            for (const auto& t : texts) {
                auto v = parse_decimal_integer(t);
                if (!v) throw CLI::ValidationError(names, "invalid integer value: '" + t + "'");
                values.push_back(*v);
            }
            rec->set(key, values);
        },
        help);
    opt->expected(count);
    opt->allow_extra_args(false);  // exactly `count` values: a following positional is not swallowed
    opt->type_name("N");
    return opt;
}

CLI::Option* Command::add_flag(const std::string& names, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, false);
    auto rec = record_;
    return app_.add_flag_callback(names, [rec, key]() { rec->set(key, true); }, help);
}

CLI::Option* Command::add_file(const std::string& names, const std::string& help) {
    std::string key = key_of(names);
    record_->set(key, std::monostate{});
    auto rec = record_;
    auto* opt = app_.add_option(names, help);
    opt->type_name("FILE");
    opt->each([rec, key, names](const std::string& path) {
        auto file = open_input_file(path);
        if (!file) throw CLI::ValidationError("can't open '" + path + "': " + std::strerror(errno));
        rec->set(key, *file);
    });
    return opt;
}

}  // namespace qz::cli
