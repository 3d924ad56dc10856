#pragma once

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace twtest {

// A full disk for any user, without a file system of its own: while the guard
// lives, no file of this process can grow past bytes. A write that would pass
// the limit is cut short at it, and the next one fails with EFBIG (the signal
// that would otherwise end the process is ignored meanwhile). Only the soft
// limit is lowered, so it can be raised again without privileges.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_old), 0);
        struct rlimit lowered = m_old;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old = {};
    void (*m_oldHandler)(int) = SIG_DFL;
};

} // namespace twtest
