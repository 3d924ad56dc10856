#pragma once

#include <functional>

class QSocketNotifier;

namespace tw {

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl-C, what a log-out or kill sends, a
// closed terminal) into a Qt signal on the event loop, through a self-pipe:
// the handler only writes the signal number, so a run can stop after the file
// in hand and write its history instead of dying with lines unwritten. One
// instance at a time; the previous handlers come back when it is destroyed.
class StopSignals
{
public:
    // onStop runs on the event loop's thread for every signal that arrives.
    explicit StopSignals(std::function<void(int signalNumber)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a signal arrived that the event loop has not served yet: a
    // cheap test for a caller that would otherwise poll after every file.
    static bool Waiting();
    // The first signal that arrived, 0 when none.
    int Received() const { return m_received; }
    // What a program ended by signal number should exit with (128 + number).
    static int ExitStatus(int signalNumber) { return 128 + signalNumber; }

private:
    void readPipe();

    std::function<void(int)> m_onStop;
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

} // namespace tw
