#pragma once

#include <QString>

#include <memory>

namespace tw {

// One run at a time per configuration, across processes: the window, its
// scheduled runs and twsync. A lock held on "<configuration>.lock" for the
// length of a run (flock, so it goes with its process, also when that is
// killed: no stale lock is ever left). The file holds the process id of the
// holder, for the message of the one that has to wait.
class RunLock
{
public:
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // The lock of configuration (a file path), or null when another process
    // holds it; holder then says which one ("process 1234"). A configuration
    // without a lasting file ("-", empty) and a lock file that cannot be made
    // (a read-only folder) give a lock that guards nothing rather than no run.
    static std::unique_ptr<RunLock> Take(const QString& configuration, QString* holder = nullptr);

private:
    explicit RunLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace tw
