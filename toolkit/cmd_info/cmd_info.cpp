// cmd-info: compiles a command workbook into the command-information file.
#include "toolkit/cmd_info/cmd_info.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>


#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/atomic_output.h"
#include "common/memory.h"
#include "common/numbered_name.h"
#include "common/path_text.h"
#include "toolkit/cmd_info/compile.h"
#include "toolkit/cmd_info/format.h"
#include "toolkit/log/logger.h"
#include "toolkit/cmd_info/messages.h"
#include "toolkit/cmd_info/semantic_id.h"
#include "toolkit/cmd_info/sheet_reader.h"
#include "workbook/xls_reader.h"
#include "workbook/xlsx_reader.h"
#include "common/error.h"

namespace qz::cmd_info {
namespace {

namespace fs = std::filesystem;

// "[<1 to 5 digits>]<anything without a line break><extension>"
bool is_command_workbook_name(const std::string& name, const std::string& extension) {
    auto numbered = parse_numbered_name(name);
    if (!numbered || !numbered->rest.ends_with(extension)) return false;
    return numbered->rest.substr(0, numbered->rest.size() - extension.size()).find('\n') == std::string_view::npos;
}

// The first regular file of the working directory, in listing order, whose
// name matches; the .xlsx pass comes first where the format prefers it.
std::optional<std::string> discover(const Format& format) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) names.push_back(path_text(it->path().filename()));
    }
    std::vector<std::string> passes;
    if (format.discovery_prefers_xlsx) passes.push_back(".xlsx");
    passes.push_back(".xls");
    for (const std::string& ext : passes)
        for (const std::string& name : names)
            if (is_command_workbook_name(name, ext)) return name;
    return std::nullopt;
}

// The workbook when the file opens as .xlsx; kept so that it is read once.
std::optional<Workbook> open_as_xlsx(const std::string& path) {
    try {
        return workbook::read_xlsx(path);
    } catch (...) {
        return std::nullopt;
    }
}

// The output file as compile() writes it: created at the first byte, put in
// place by commit(). A failure to create or write it is kept for commit(),
// so that it is reported after the workbook's own errors, as when the file
// is written whole at the end.
class OutputSink final : public FileSink {
public:
    explicit OutputSink(std::string path) : path_(std::move(path)) {}
    void append(std::span<const std::uint8_t> bytes) override {
        attempt([&] {
            if (!out_) out_.emplace(path_);
            out_->write(bytes);
        });
    }
    void rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        attempt([&] {
            if (!out_) throw std::logic_error("rewrite before any byte was written");
            out_->rewrite(offset, bytes);
        });
    }
    void commit() {
        if (fault_) throw *fault_;
        if (!out_) throw std::logic_error("commit before any byte was written");
        out_->commit();
    }

private:
    template <typename F>
    void attempt(F&& f) {
        if (fault_) return;
        try {
            f();
        } catch (const OutputError& e) {
            fault_ = e;
            out_.reset();
        }
    }
    std::string path_;
    std::optional<AtomicOutput> out_;
    std::optional<OutputError> fault_;
};

// Compiles the workbook at `path` and writes the file beside it; false when
// the workbook doesn't exist. `xlsx_book`: the .xlsx workbook the probe read.
bool compile_file(const std::string& path, const std::optional<Workbook>& xlsx_book, const Format& format,
                  const Options& options) {
    qz::log::info("{} {}", msg::kInputFileName, path);
    const Identifier identifier = make_identifier(path_text(utf8_path(path).filename()), format);
    qz::log::debug("{}", qz::log::trans(identifier));
    std::error_code ec;
    if (!fs::exists(utf8_path(path), ec)) {
        qz::log::error("{}{}", msg::kCanNotFound, path);
        return false;
    }
    ReadOptions read_options;
    read_options.no_cmd_id_duplicate_check = options.no_cmd_id_duplicate_check;
    read_options.empty_cell_is_text = !xlsx_book;
    // An .xls workbook is read sheet by sheet: a large one is never held whole.
    const SheetSource sheets = xlsx_book ? sheets_of(*xlsx_book) : SheetSource([&path](const SheetHandlers& to) {
        workbook::read_xls_sheets(path, [&](Sheet&& sheet) { to.each(sheet); }, to.count);
    });
    OutputSink file(path + ".bin");
    const Compiled compiled = compile(sheets, format, read_options, identifier, file, std::cout, std::cerr);
    if (compiled.models != 0) {
        file.commit();
        qz::log::info("{}", msg::kFinished);
    }
    return true;
}

void run(const Format& format, const Options& options) {
    // 1-2: the input path
    std::string path = !options.input.empty() ? options.input : options.input_file;
    if (path.empty()) {
        auto found = discover(format);
        if (!found) {
            qz::log::error("{}", format.no_input_message);
            return;
        }
        qz::log::info("{}", *found);
        path = *found;
    }

    // 3: the workbook kind; an .xlsx workbook is read here, once.
    std::optional<Workbook> xlsx_book;
    if (format.probe_xlsx) xlsx_book = open_as_xlsx(path);

    qz::log::info("{}", msg::kStartInput);
    // Rewrites an .xls workbook only; an .xlsx one fails to read as .xls
    // before anything is used, so the probe's copy stays valid.
    if (options.correct_semantic_id) correct_semantic_id(path);

    const bool found = compile_file(path, xlsx_book, format, options);
    if (format.print_input_path) std::cout << path << std::endl;
    // A workbook that was named but isn't there is a failed run: a build
    // script must not take it for success.
    if (!found) throw ExitRequest{1};
}

}  // namespace

void add_parser_argument(cli::Command& parser, Options& options) {
    // Options take at most their own values: a further word is the positional input.
    parser.add_integer_list("-V,--format-version", 1, options.format_version, msg::kHelpFormatVersion)
        ->required()
        ->allow_extra_args(false);
    parser.add_optional_text("-i,--input", options.input, msg::kHelpInput)->allow_extra_args(false);
    parser.add_optional_text("-o,--output-name", options.output_name, msg::kHelpOutputName)->allow_extra_args(false);
    parser.add_flag("--no-cmd-id-duplicate-check", options.no_cmd_id_duplicate_check, msg::kHelpNoDuplicateCheck);
    parser.add_flag("-c,--correct-semantic-id", options.correct_semantic_id, msg::kHelpCorrectSemanticId);
    parser.add_text("input_file", options.input_file, "");
    parser.add_optional_text("-a,--asr-dir", options.asr_dir, msg::kHelpAsrDir)->allow_extra_args(false);
}

void main(Options& options) {
    // A run allocates and frees many mid-sized blocks (sheets, tables).
    keep_freed_memory();
    const auto& versions = options.format_version;
    const Format* format = nullptr;
    if (versions.size() == 1 && versions[0] >= 1 && versions[0] <= 3)
        format = find_format(static_cast<long long>(versions[0]));
    if (!format) {
        std::cout << msg::kFormatVersionError << std::endl;
        std::cerr << "-V " << (versions.empty() ? std::string() : cli::decimal_text(versions[0]))
                  << ": the format versions are " << format_versions_text() << "\n";
        throw qz::ExitRequest{1};
    }
    run(*format, options);
}

}  // namespace qz::cmd_info
