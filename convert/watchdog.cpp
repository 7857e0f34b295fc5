#include "convert/watchdog.h"

#include <utility>

namespace vt {

Watchdog::Watchdog(ULONGLONG limitMs, std::function<void()> onDeadline)
    : limitMs_(limitMs), onDeadline_(std::move(onDeadline)) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    // Waits out a callback still in progress.
    if (thread_.joinable()) thread_.join();
}

void Watchdog::Arm() {
    if (limitMs_ == 0) return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        phase_ = Phase::Armed;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs_);
        ++armings_;
        if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
    }
    changed_.notify_all();
}

bool Watchdog::Disarm() {
    if (limitMs_ == 0) return false;
    std::unique_lock<std::mutex> hold(lock_);
    if (phase_ == Phase::Idle) return false;
    if (phase_ == Phase::Armed) {
        phase_ = Phase::Idle;
        hold.unlock();
        changed_.notify_all();
        return false;
    }
    changed_.wait(hold, [this] { return phase_ == Phase::Fired; });
    phase_ = Phase::Idle;
    return true;
}

void Watchdog::Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!quit_) {
        if (phase_ != Phase::Armed) {
            changed_.wait(hold);
            continue;
        }
        const unsigned long long arming = armings_;
        const bool ended = changed_.wait_until(hold, deadline_,
                                               [&] { return quit_ || phase_ != Phase::Armed || armings_ != arming; });
        if (ended) continue;
        // The deadline passed while the span was on: it has timed out, before anything is done.
        phase_ = Phase::Firing;
        hold.unlock();
        onDeadline_();
        hold.lock();
        phase_ = Phase::Fired;
        changed_.notify_all();
    }
}

}  // namespace vt
