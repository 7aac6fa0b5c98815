// qzkit inspect: recognises every file the toolkit writes (and a device's
// flash), shows its structure and checks everything that can be checked.
// Reads its inputs and never writes them.
#include "toolkit/inspect/inspect.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

#include "common/atomic_output.h"
#include "common/input_file.h"
#include "common/error.h"
#include "common/path_text.h"
#include "toolkit/inspect/inspect_bytes.h"

namespace qz::inspect {

void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_flag("--json", options.json, "print one JSON object per file, one per line (its keys: inspect.md, in docs/ of the sources or /usr/share/doc/qz-tools)");
    parser.add_text("--svg", options.svg, "write a picture of the flash of the first firmware image or flash to FILE");
    std::vector<std::string>* files = &options.files;
    CLI::Option* opt = parser.app().add_option_function<std::vector<std::string>>(
        "file", [files](const std::vector<std::string>& v) { *files = v; }, "files to inspect; the kind is found from the content");
    opt->required();
    opt->type_name("FILE");
    // As CLI::ExistingFile, but the name is UTF-8 on every platform.
    opt->check(CLI::Validator(
        [](std::string& name) -> std::string {
            std::error_code ec;
            const auto status = std::filesystem::status(utf8_path(name), ec);
            if (!std::filesystem::exists(status)) return "File does not exist: " + name;
            if (std::filesystem::is_directory(status)) return "File is actually a directory: " + name;
            return {};
        },
        "FILE"));
}

void main(Options& options) {
    const bool json = options.json;
    const std::string& svg = options.svg;
    bool all_ok = true;
    bool picture = false;
    bool first = true;
    for (const std::string& path : options.files) {
        // Mapped where the file allows it: a large image is read once, never copied.
        std::unique_ptr<InputFile> file;
        std::span<const std::uint8_t> bytes;
        try {
            file = open_input_file(path);
            bytes = file->contents();
        } catch (const std::exception& e) {
            std::cout.flush();
            std::cerr << e.what() << "\n";
            all_ok = false;
            continue;
        }
        const Report r = inspect_bytes(path, bytes, options.decoders, {.json = json, .picture = !svg.empty() && !picture});
        all_ok = all_ok && r.ok;
        if (!json && !first) std::cout << "\n";
        std::cout << r.output;
        first = false;
        if (r.svg) {
            write_file_atomically(svg, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(r.svg->data()), r.svg->size()));
            picture = true;
            if (!json) std::cout << "  picture: " << svg << "\n";
        }
    }
    std::cout.flush();
    if (!svg.empty() && !picture) {
        std::cerr << "--svg " << svg << ": none of the files is a firmware image or a device's flash; no picture written\n";
        all_ok = false;
    }
    if (!all_ok) throw ExitRequest{1};
}

}  // namespace qz::inspect
