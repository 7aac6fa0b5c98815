#pragma once
// Where the flasher's console lines go: standard output in the program, a
// string in the tests.
#include <cstdarg>
#include <string>
#include <string_view>

namespace qz::flash {

class Console {
public:
    virtual ~Console() = default;
    virtual void write(std::string_view text) = 0;
    // printf-style formatting of one message.
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    void print(const char* format, ...);
};

// Writes to standard output as raw bytes and flushes after each message so
// that progress lines show at once.
class StdoutConsole final : public Console {
public:
    void write(std::string_view text) override;
    // Ends the last line if it is open. For a terminal only, so that the
    // shell's prompt, or a line on standard error, starts a line of its own;
    // output to a file or a pipe stays exactly as printed.
    void end_line();

private:
    bool line_open_ = false;  // the last text written did not end a line
};

// Collects everything in memory.
class StringConsole final : public Console {
public:
    void write(std::string_view text) override { text_.append(text); }
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

}  // namespace qz::flash
