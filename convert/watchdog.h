// A time limit on one span of a run's calls at a time, kept by a thread of its own: when a span
// outlasts it, the watchdog acts while the run's thread still waits inside its call.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vt {

class Watchdog {
public:
    // `onDeadline` runs on the watchdog's thread when an armed span passes `limitMs`; with a
    // limit of 0 nothing is ever watched. The thread starts with the first span.
    Watchdog(ULONGLONG limitMs, std::function<void()> onDeadline);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    ULONGLONG LimitMs() const { return limitMs_; }
    // A span begins: its deadline is the limit from now.
    void Arm();
    // The span has ended. True when its deadline came first: the span counts as timed out,
    // whatever its calls did, and `onDeadline` has returned by then.
    bool Disarm();

private:
    enum class Phase { Idle, Armed, Firing, Fired };
    void Watch();

    const ULONGLONG limitMs_;
    const std::function<void()> onDeadline_;
    std::mutex lock_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Idle;
    std::chrono::steady_clock::time_point deadline_{};
    unsigned long long armings_ = 0;  // which span the thread watches
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace vt
