// qzkit diff: what changed between two files of one kind that the toolkit
// writes (or a device's flash, or a device's record as qzflash prints it).
// Reads its inputs and never writes them.
#include "toolkit/diff/diff.h"

#include <iostream>

#include "common/description_json.h"
#include "common/input_file.h"
#include "toolkit/error.h"

namespace qz::diff {
namespace {

using describe::Value;

std::string heading(const Side& s) {
    if (!s.has_bytes) return s.name + ": " + s.description.kind + " (a description), " + std::to_string(s.size) + " bytes";
    return s.name + ": " + s.description.kind + ", " + std::to_string(s.size) + " bytes";
}

nlohmann::ordered_json side_json(const Side& s) {
    return {{"file", s.name}, {"kind", s.description.kind}, {"size", s.size}, {"description_only", !s.has_bytes}};
}

}  // namespace

std::string render_text(const Side& a, const Side& b, const Comparison& c, const diff::Options& options) {
    std::string out = "--- " + heading(a) + "\n+++ " + heading(b) + "\n";
    describe::Section s;
    if (options.only_meta) s.field("contents", Value::of("not compared (--only-meta)"));
    else if (!a.has_bytes || !b.has_bytes) s.field("contents", Value::of("not compared (a description has no bytes)"));
    if (c.audio) s.field("audio", Value::of(*c.audio));
    if (!c.entries.empty()) {
        describe::Table& t = s.table("entries", {"name", "verdict"});
        for (const auto& [name, verdict] : c.entries) t.row({Value::of(name), Value::of(verdict)});
    }
    if (!c.same()) {
        describe::Table& t = s.table("changes", {"where", "what", "a", "b", "detail"});
        for (const Change& ch : c.changes)
            t.row({Value::of(ch.where.empty() ? "(file)" : ch.where), Value::of(ch.what), ch.a ? *ch.a : Value::of("-"),
                   ch.b ? *ch.b : Value::of("-"), Value::of(ch.detail)});
    }
    out += describe::render_text(s, 2);
    out += c.same() ? "  result: same\n"
                    : "  result: different, " + std::to_string(c.changes.size()) +
                          (c.changes.size() == 1 ? " change\n" : " changes\n");
    return out;
}

std::string render_json(const Side& a, const Side& b, const Comparison& c, const diff::Options& options) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["a"] = side_json(a);
    out["b"] = side_json(b);
    out["family"] = c.family;
    out["same"] = c.same();
    out["only_meta"] = options.only_meta;
    if (c.audio) out["audio"] = *c.audio;
    if (!c.entries.empty()) {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        for (const auto& [name, verdict] : c.entries) entries.push_back({{"name", name}, {"verdict", verdict}});
        out["entries"] = std::move(entries);
    }
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const Change& ch : c.changes) {
        nlohmann::ordered_json j = {{"where", ch.where}, {"what", ch.what}};
        j["a"] = ch.a ? describe::value_json(*ch.a) : nlohmann::ordered_json();
        j["b"] = ch.b ? describe::value_json(*ch.b) : nlohmann::ordered_json();
        j["detail"] = ch.detail;
        if (ch.contents) {
            j["contents"] = {{"first", ch.contents->first}, {"address", ch.contents->address},
                             {"sectors", ch.contents->sectors}, {"sectors_total", ch.contents->sectors_total}};
        }
        changes.push_back(std::move(j));
    }
    out["changes"] = std::move(changes);
    return describe::dump_line(out);
}

void add_parser_argument(cli::Command& parser, Options& options) {
    parser.add_flag("--json", options.json, "print the comparison as one JSON object (docs/diff.md)");
    parser.add_flag("--only-meta", options.only_meta,
                    "compare only the structure (tables, sizes, versions, ids), not contents, CRCs or checksums");
    CLI::Option* a = parser.app().add_option("a", options.a, "the first file (the old one)");
    a->required()->type_name("A")->check(CLI::ExistingFile);
    CLI::Option* b = parser.app().add_option(
        "b", options.b, "the second file (the new one), or a record's JSON as qzflash --read-table --json prints it");
    b->required()->type_name("B")->check(CLI::ExistingFile);
}

void main(Options& options) {
    std::unique_ptr<InputFile> file_a, file_b;
    std::span<const std::uint8_t> bytes_a, bytes_b;
    Comparison c;
    Side a, b;
    try {
        file_a = open_input_file(options.a);
        bytes_a = file_a->contents();
        file_b = open_input_file(options.b);
        bytes_b = file_b->contents();
        a = side_of_bytes(options.a, bytes_a, options.decoders);
        b = side_of_bytes(options.b, bytes_b, options.decoders);
        c = compare(a, b, {options.only_meta});
    } catch (const InputError& e) {
        std::cerr << e.what() << "\n";
        throw ExitRequest{2};
    } catch (const InputProblem& e) {
        std::cerr << e.what() << "\n";
        throw ExitRequest{2};
    }
    std::cout << (options.json ? render_json(a, b, c, options) + "\n" : render_text(a, b, c, options));
    std::cout.flush();
    if (!c.same()) throw ExitRequest{1};
}

}  // namespace qz::diff
