/*
 * Installs one handler for SIGINT, SIGTERM and SIGHUP that writes the signal number into a
 * non-blocking pipe and sets a flag. A QSocketNotifier on the pipe's read end calls readPipe on
 * the event loop, which drains the pipe and calls onStop for each byte. The pipe, the flag and the
 * saved handlers are globals shared by the handler and the object.
 */
#include "platform/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tw {

namespace {

int g_pipe[2] = {-1, -1};
int g_count = 0;
volatile sig_atomic_t g_arrived = 0;
constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

void onSignal(int number)
{
    // Saving and restoring errno keeps the interrupted code from seeing the result of write.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    g_arrived = 1;
    // A second Ctrl-C ends at once: files are still whole, every copy is
    // renamed into place.
    if (number == SIGINT && ++g_count > 1)
        ::signal(SIGINT, SIG_DFL);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(std::function<void(int)> onStop) : m_onStop(std::move(onStop))
{
    g_count = 0;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { readPipe(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Handled[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals()
{
    if (g_pipe[0] < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(Handled[i], &g_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool StopSignals::Waiting()
{
    return g_arrived != 0;
}

void StopSignals::readPipe()
{
    // Clearing the flag before draining means a signal that arrives during the loop sets it again.
    g_arrived = 0;
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (!m_received)
            m_received = byte;
        if (m_onStop)
            m_onStop(byte);
    }
}

} // namespace tw
