/*
 * Runs a whole comparison in memory and renders its result as text or as one JSON object. Each
 * input becomes a Side, compare turns the two sides into a Comparison, and one of two renderers
 * reads that without changing it. The verdict travels beside the output in the DiffReport, so a
 * caller can choose an exit status without parsing the text. InputProblem from either step is not
 * caught here and reaches the caller.
 */
#include "toolkit/diff/diff_bytes.h"

#include "common/description_json.h"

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

// Builds a temporary section for the notes and tables and puts the two headings before it and the
// result line after it. The entries table can appear even when nothing changed, because it also
// lists entries whose verdict is "same".
std::string render_text(const Side& a, const Side& b, const Comparison& c, const DiffOptions& options) {
    std::string out = "--- " + heading(a) + "\n+++ " + heading(b) + "\n";
    describe::Section s;
    // The option is tested first, so with --only-meta that reason is given even when a side also
    // has no bytes.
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
    // The qualified name calls the section renderer, not this function.
    out += describe::render_text(s, 2);
    out += c.same() ? "  result: same\n"
                    : "  result: different, " + std::to_string(c.changes.size()) +
                          (c.changes.size() == 1 ? " change\n" : " changes\n");
    return out;
}

// "audio" and "entries" are left out when there is nothing to tell, but "changes" is present even
// for equal files, as an empty array.
std::string render_json(const Side& a, const Side& b, const Comparison& c, const DiffOptions& options) {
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
        // A default-constructed JSON value is null, so both keys exist in every change: an absent
        // value reads as null here and as "-" in the text.
        j["a"] = ch.a ? describe::value_json(*ch.a) : nlohmann::ordered_json();
        j["b"] = ch.b ? describe::value_json(*ch.b) : nlohmann::ordered_json();
        j["detail"] = ch.detail;
        // Only a change with a located byte difference gets this object; its numbers stay apart
        // from the wording in "detail".
        if (ch.contents) {
            j["contents"] = {{"first", ch.contents->first}, {"address", ch.contents->address},
                             {"sectors", ch.contents->sectors}, {"sectors_total", ch.contents->sectors_total}};
        }
        changes.push_back(std::move(j));
    }
    out["changes"] = std::move(changes);
    return describe::dump_line(out);
}

}  // namespace

DiffReport diff_bytes(const NamedBytes& a, const NamedBytes& b, std::span<const inspect::Decoder> decoders,
                      const DiffOptions& options) {
    // The sides are described in order, so when both inputs are unusable the error is about the
    // first.
    const Side side_a = side_of_bytes(a.name, a.bytes, decoders);
    const Side side_b = side_of_bytes(b.name, b.bytes, decoders);
    const Comparison c = compare(side_a, side_b, {options.only_meta});
    DiffReport r;
    r.same = c.same();
    // The text form already ends its result line with a newline, so only the JSON form has one
    // added.
    r.output = options.json ? render_json(side_a, side_b, c, options) + "\n" : render_text(side_a, side_b, c, options);
    return r;
}

}  // namespace qz::diff
