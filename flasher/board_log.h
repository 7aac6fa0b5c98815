#pragma once
// A station's log: one whole line per board, appended and synced before the
// next board starts, so a kill or a power cut leaves every finished board's
// line complete. Several slots write through one log.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qz::flash {

class BoardLog {
public:
    // Opens `path` for appending, creating it when absent. Null, with the
    // system's reason in `error`, when it cannot be opened.
    static std::unique_ptr<BoardLog> open(const std::string& path, std::string& error);
    ~BoardLog();
    BoardLog(const BoardLog&) = delete;
    BoardLog& operator=(const BoardLog&) = delete;

    // Appends `line` (ending in "\n") in one write and syncs it to the disk.
    // Empty when done, else the system's reason. Safe from several threads.
    std::string append(std::string_view line);
    const std::string& path() const { return path_; }

private:
    BoardLog(std::string path, std::intptr_t handle, bool ends_mid_line)
        : path_(std::move(path)), handle_(handle), ends_mid_line_(ends_mid_line) {}
    // One write of the whole text; empty when done, else the system's reason.
    std::string write_and_sync(std::string_view text);
    std::string path_;
    std::intptr_t handle_;
    bool ends_mid_line_;  // the file's last line was cut (a power cut mid-write): start on a line of our own
    std::mutex lock_;
};

// The name of this computer, for the log's lines.
std::string host_name();

}  // namespace qz::flash
