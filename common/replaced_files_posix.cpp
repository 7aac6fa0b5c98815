#include "common/replaced_files.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qz {
namespace {

// Enough closes in flight to keep a disk's queue busy; a bound on the
// descriptors waiting so a long run never nears the process's limit.
constexpr unsigned kThreads = 4;
constexpr std::size_t kMaxWaiting = 64;

class Releaser {
public:
    ~Releaser() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void release(int fd) noexcept {
        std::unique_lock lock(mutex_);
        // A thread more while every one is busy (a lone file gets one).
        if (idle_ == 0 && threads_.size() < kThreads) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (...) {  // none to be had: the busy ones will do
            }
        }
        if (threads_.empty()) {
            lock.unlock();
            ::close(fd);
            return;
        }
        room_.wait(lock, [this] { return waiting_.size() < kMaxWaiting; });
        waiting_.push_back(fd);
        ++pending_;
        lock.unlock();
        changed_.notify_one();
    }

    void wait() noexcept {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            --idle_;
            if (waiting_.empty()) return;  // stopping, nothing left
            const int fd = waiting_.front();
            waiting_.pop_front();
            room_.notify_one();
            lock.unlock();
            ::close(fd);
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_, room_, done_;
    std::deque<int> waiting_;
    std::size_t pending_ = 0;  // handed over, not yet closed
    std::size_t idle_ = 0;     // threads waiting for work
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Releaser& releaser() {
    static Releaser instance;  // joined at exit, after every close is done
    return instance;
}

}  // namespace

void release_replaced(int fd) noexcept {
    if (fd >= 0) releaser().release(fd);
}

void wait_for_released() noexcept { releaser().wait(); }

}  // namespace qz
