// Standard output kept off a benchmark's report while a scope runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace benchprog {

// The application log echoes every line to standard output, where the
// results go; while a scope runs, standard output goes to /dev/null (the
// lines are still written to the log file).
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (m_saved >= 0) {
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int m_saved = -1;
};

} // namespace benchprog
