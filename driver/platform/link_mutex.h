// The process-wide link mutex: re-entrant for the thread that holds it, like a kernel mutex.
#pragma once

#include <mutex>

namespace qmx {

class LinkMutex {
public:
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds the link mutex for a scope.
using LinkLock = std::unique_lock<LinkMutex>;

}  // namespace qmx
