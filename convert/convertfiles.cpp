// The loop of a run: it ties the parts together. The plan and the ledger are the run's; an
// instance's side (its thread's message filter, its process, its time limit, its instance and
// its turn) is a Worker's, made on the thread that makes its calls. The files come from one queue,
// in list order. Several instances at once are several workers, each on a thread of its own with
// its own apartment, taking files from the queue, with no interface pointer shared between them:
// everything that they share is in the plan, read only, or in the ledger, under its lock.
#include "convert/convertfiles.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "common/raii.h"
#include "convert/automation.h"
#include "convert/cadinstance.h"
#include "convert/fileturn.h"
#include "convert/instanceprocess.h"
#include "convert/runledger.h"
#include "convert/runplan.h"
#include "convert/timelimit.h"

namespace vt {

namespace {

using run::Ledger;
using run::Plan;
using run::Result;

// The state fields of a run whose owner keeps none.
struct OwnState {
    Microsoft::WRL::ComPtr<IDispatch> CadApp;
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;
    std::wstring SourcePath;
    std::wstring TargetPath;
    std::int16_t FileIndex = 0;
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};
};

// One instance's side of the run, on the thread that makes its calls. Its state is per instance.
// `onHang` gives the run, or this instance alone, over when a call of it hangs past the time limit
// on an instance that cannot be ended.
struct Worker {
    using OnHang = std::function<void(Worker&, const std::wstring& reason, const std::wstring& rest)>;

    Worker(const Plan& plan, Ledger& ledger, RunControl& control, RunState& state, const run::InstanceTerms& terms,
           OnHang onHang)
        : filter(control.BusyPatienceMs(), control.StopEvent(), [&ledger](bool busy) { ledger.CadBusy(busy); }),
          limit(control.FileTimeLimitMs(), process,
                [this, hang = std::move(onHang)](const std::wstring& reason, const std::wstring& rest) {
                    filter.RefuseCalls();
                    hang(*this, reason, rest);
                }),
          instance(state.CadApp, state.CadDoc, ledger, filter, control, process, limit, terms),
          turn(plan, ledger, instance, limit, control, state),
          state(state) {}

    BusyRetryFilter filter;  // the thread's message filter, for as long as the worker lives
    InstanceProcess process;
    run::TimeLimit limit;
    run::Instance instance;
    run::Turn turn;
    RunState& state;
};

// One file of the run on `worker`'s instance: skipped, not run, or its turn.
std::vector<Result> TakeFile(const Plan& plan, Worker& worker, const RunControl& control, std::int32_t index) {
    if (plan.AllSkipped(index)) return plan.Untried(index, {FileEnd::Skipped, L""});
    if (const auto& setAside = worker.instance.SetAside()) return plan.Untried(index, {FileEnd::NotRun, *setAside});
    if (control.StopRequested()) return plan.Untried(index, {FileEnd::NotRun, run::kStoppedReason});
    return worker.turn.Take(index);
}

// The queue of a run of several instances, and how its jobs stand: each job is an instance's
// thread, taking the next file in list order. A job retires when its instance is given up, unless
// it is the last that takes files: that one goes on as a run of one instance would. Shared by the
// jobs, under its lock.
class Jobs {
public:
    explicit Jobs(std::int32_t listed, std::int32_t count)
        : listed_(listed),
          how_(static_cast<std::size_t>(count), How::Running),
          connected_(static_cast<std::size_t>(count), false) {}

    // The next file, in list order; -1 when none is left, or the run ended early.
    std::int32_t Next() {
        const std::lock_guard<std::mutex> hold(lock_);
        if (error_ || next_ >= listed_) return -1;
        return next_++;
    }
    // Job `job`'s first connect may begin: the jobs connect one after another, in order.
    void AwaitFirstConnect(std::int32_t job) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] {
            return std::all_of(connected_.begin(), connected_.begin() + job, [](bool done) { return done; });
        });
    }
    // Job `job` has made its first connect, or will make none: whether it takes files, whether
    // it had an instance for them, whether the application served its start from an instance
    // already running, and why it could not start one. Told once per job; later calls count not.
    void FirstConnected(std::int32_t job, bool takesFiles, bool instance, bool served = false,
                        const std::wstring& why = L"") {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (connected_[static_cast<std::size_t>(job)]) return;
            connected_[static_cast<std::size_t>(job)] = true;
            if (takesFiles) ++active_;
            if (instance) ++instances_;
            if (served) served_ = true;
            if (!why.empty() && unstarted_.empty()) unstarted_ = why;
        }
        changed_.notify_all();
    }
    // Whether further jobs start an instance: not once a start was served from an instance
    // already running, which the next start would be too, nor when the first could not connect,
    // nor once every file has been taken.
    bool StartsMore() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return !served_ && instances_ > 0 && !error_ && next_ < listed_;
    }
    // A job whose instance was given up leaves the run, for `why`, unless it is the last one with
    // an instance; the jobs still making their first connect are waited for first.
    bool RetireUnlessLast(std::int32_t job) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] {
            return std::all_of(connected_.begin(), connected_.end(), [](bool done) { return done; }) || error_;
        });
        if (active_ <= 1) return false;
        --active_;
        how_[static_cast<std::size_t>(job)] = How::Retired;
        changed_.notify_all();
        return true;
    }
    // Job `job`'s call hangs and it is given over; `rest` says why the files that no job will
    // reach are not run.
    void Hung(std::int32_t job, const std::wstring& rest) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // A hang in its first start: it takes no files.
            if (!connected_[static_cast<std::size_t>(job)])
                connected_[static_cast<std::size_t>(job)] = true;
            else if (how_[static_cast<std::size_t>(job)] == How::Running)
                --active_;
            how_[static_cast<std::size_t>(job)] = How::Hung;
            rest_ = rest;
        }
        changed_.notify_all();
    }
    // Job `job`'s thread is done with the run: its instance is let go.
    void Done(std::int32_t job) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (how_[static_cast<std::size_t>(job)] != How::Hung) how_[static_cast<std::size_t>(job)] = How::Done;
        }
        changed_.notify_all();
    }
    // What ended the run early: no job takes a further file.
    void Failed(const std::exception_ptr& error) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (!error_) error_ = error;
        }
        changed_.notify_all();
    }
    // Until every job is done or given over.
    void AwaitEnd() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] {
            return std::none_of(how_.begin(), how_.end(),
                                [](How how) { return how == How::Running || how == How::Retired; });
        });
    }

    std::exception_ptr Error() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return error_;
    }
    bool AnyHung() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return std::find(how_.begin(), how_.end(), How::Hung) != how_.end();
    }
    std::wstring Rest() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return rest_;
    }
    std::int32_t Instances() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return instances_;
    }
    bool Served() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return served_;
    }
    std::wstring Unstarted() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return unstarted_;
    }

private:
    enum class How { Running, Retired, Hung, Done };

    mutable std::mutex lock_;
    std::condition_variable changed_;
    const std::int32_t listed_;
    std::int32_t next_ = 0;
    std::vector<How> how_;         // per job; Retired until its thread is done
    std::vector<bool> connected_;  // per job: its first connect is made
    std::int32_t active_ = 0;      // the jobs with an instance that take files
    std::int32_t instances_ = 0;   // the jobs that had an instance of their own
    bool served_ = false;
    std::wstring unstarted_;  // why a further instance could not be started
    std::wstring rest_;       // why the files that no job reaches are not run, once a job hung
    std::exception_ptr error_;
};

class ConversionRun {
public:
    ConversionRun(const RunInput& input, RunState& state, RunView& view, RunControl& control)
        : plan_(input),
          ledger_(plan_, view),
          state_(state),
          control_(control),
          jobs_(std::clamp<std::int32_t>(input.jobs, 1, kMostJobs)) {}

    RunOutcome Execute() { return jobs_ == 1 ? ExecuteOne() : ExecuteSeveral(); }

private:
    // One instance, on the calling thread.
    RunOutcome ExecuteOne() {
        std::exception_ptr error;
        {
            Worker worker(plan_, ledger_, control_, state_, {},
                          [this](Worker& on, const std::wstring& reason, const std::wstring& rest) {
                              ledger_.Abandon(on.turn.Index(), reason, rest,
                                              [&on](std::vector<Result>& results) { on.turn.KeepEnded(results); });
                          });
            try {
                RunFiles(worker);
            } catch (const run::Abandoned&) {
                // The outcome and the view were finished on the time limit's thread, which is done
                // with them by now; the application is not let go.
                return ledger_.Outcome();
            } catch (...) {
                error = std::current_exception();
            }
            try {
                worker.instance.LetGo();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) {
            ledger_.EndedEarly(error);
            return ledger_.Outcome();
        }
        // Shown once the application is let go, so that it is not held while the user reads.
        ledger_.ShowReport();
        return ledger_.Outcome();
    }

    // The run's first connect, on its first instance, and the run is under way: whether it has an
    // instance. A stop before the run began asks nothing of the application.
    bool ConnectFirst(Worker& worker) {
        bool connected = false;
        if (plan_.NeedsApplication() && !control_.StopRequested()) {
            std::wstring why;
            connected = worker.instance.Connect(why);
            if (!connected) ledger_.NeverReached(why);
        } else {
            worker.instance.EndLeftBehind();
        }
        ledger_.RunStarted();
        return connected;
    }

    void RunFiles(Worker& worker) {
        if (ConnectFirst(worker)) ledger_.SetInstances(1);
        for (std::int32_t index = 0; index < plan_.Listed(); ++index) {
            state_.FileIndex = static_cast<std::int16_t>(index);
            ledger_.FileDone(index, TakeFile(plan_, worker, control_, index));
        }
        // One past the last file; the counter never goes past its top.
        state_.FileIndex = static_cast<std::int16_t>(std::min<std::int32_t>(plan_.Listed(), kMaxListedFiles));
        ledger_.RunEnded();
    }

    // Several instances, each on a thread of its own, with its own apartment and message filter,
    // taking files from one queue; nothing of an instance is shared between the threads. The
    // calling thread waits for them, and then ends the run.
    RunOutcome ExecuteSeveral() {
        Jobs jobs(plan_.Listed(), jobs_);
        run::StartTurns starts;
        std::vector<std::thread> threads;
        for (std::int32_t job = 0; job < jobs_; ++job) {
            try {
                threads.emplace_back([this, &jobs, &starts, job] { RunJob(jobs, starts, job); });
            } catch (...) {
                // A thread that cannot be had: the run goes on with the jobs it has.
                for (; job < jobs_; ++job) {
                    jobs.FirstConnected(job, false, false, false, L"no thread could be had for it");
                    jobs.Done(job);
                }
                break;
            }
        }
        jobs.AwaitEnd();
        const std::int32_t instances = jobs.Instances();
        ledger_.SetInstances(instances);
        const std::wstring used = std::to_wstring(instances) + (instances == 1 ? L" instance." : L" instances.");
        if (jobs.Served())
            ledger_.Note(
                L"The CAD application served a further start from an instance already running, so the run used " +
                used);
        else if (instances > 0 && !jobs.Unstarted().empty())
            ledger_.Note(L"A further instance of the CAD application could not be started (" + jobs.Unstarted() +
                         L"), so the run used " + used);
        if (const std::exception_ptr error = jobs.Error()) {
            ledger_.EndedEarly(error);
        } else {
            // The files that no job will reach, once the last one with an instance hangs.
            if (jobs.AnyHung()) ledger_.EndUnreached(jobs.Rest());
            ledger_.RunEnded();
            // Shown once every instance is let go, so that none is held while the user reads.
            ledger_.ShowReport();
            if (jobs.AnyHung()) ledger_.TellAbandoned();
        }
        // A thread whose call hangs is waited for too: the view has ended the program by then,
        // or the call has returned and that thread makes no further call.
        for (std::thread& thread : threads) thread.join();
        return ledger_.Outcome();
    }

    // Job `job`'s thread: its apartment, its instance, its files, and the letting go of its instance.
    void RunJob(Jobs& jobs, run::StartTurns& starts, std::int32_t job) {
        // However the job ends, its first connect is told, so that no job waits for it.
        const auto firstConnected = [&jobs, job] { jobs.FirstConnected(job, false, false); };
        try {
            const ComApartment com;
            if (FAILED(com.result()))
                throw Failure{com.result(),
                              L"COM could not be initialised: " + SystemMessage(static_cast<DWORD>(com.result())),
                              L"ConvertFiles"};
            OwnState own;
            RunState& state = job == 0 ? state_ : own.state;
            const run::InstanceTerms terms{static_cast<unsigned>(job), job == 0, &starts};
            Worker worker(plan_, ledger_, control_, state, terms,
                          [this, &jobs, &starts, job](Worker& on, const std::wstring& reason,
                                                      const std::wstring& rest) {
                              if (on.instance.Starting()) starts.Hung();
                              ledger_.AbandonFile(on.turn.Index(), reason,
                                                  [&on](std::vector<Result>& results) { on.turn.KeepEnded(results); });
                              jobs.Hung(job, rest);
                          });
            std::exception_ptr error;
            try {
                RunJobFiles(jobs, worker, job);
            } catch (const run::Abandoned&) {
                // Given over on the time limit's thread; the instance is not let go.
                firstConnected();
                jobs.Done(job);
                return;
            } catch (...) {
                error = std::current_exception();
            }
            firstConnected();
            try {
                worker.instance.LetGo();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
            if (error) jobs.Failed(error);
        } catch (...) {
            firstConnected();
            jobs.Failed(std::current_exception());
        }
        jobs.Done(job);
    }

    void RunJobFiles(Jobs& jobs, Worker& worker, std::int32_t job) {
        jobs.AwaitFirstConnect(job);
        if (job == 0) {
            // The first job connects as a run of one instance does. It takes files even without an
            // instance, as a run of one does; with none, no further job starts one.
            jobs.FirstConnected(job, true, ConnectFirst(worker));
        } else {
            if (!plan_.NeedsApplication() || control_.StopRequested() || !jobs.StartsMore()) {
                jobs.FirstConnected(job, false, false);
                return;
            }
            std::wstring why;
            const bool joined = worker.instance.Connect(why);
            const bool served = worker.instance.Served();
            jobs.FirstConnected(job, joined, joined, served, joined || served ? L"" : why);
            if (!joined) return;
        }
        for (;;) {
            // An instance given up, or gone without a new one, leaves the run to the others.
            const bool givenUp = worker.instance.SetAside().has_value() ||
                                 (plan_.NeedsApplication() && !worker.instance.Attached() &&
                                  !worker.instance.Unavailable().empty());
            if (givenUp && jobs.RetireUnlessLast(job)) return;
            const std::int32_t index = jobs.Next();
            if (index < 0) return;
            worker.state.FileIndex = static_cast<std::int16_t>(index);
            ledger_.FileDone(index, TakeFile(plan_, worker, control_, index));
        }
    }

    const Plan plan_;
    Ledger ledger_;
    RunState& state_;
    RunControl& control_;
    const std::int32_t jobs_;
};

}  // namespace

std::wstring RunOutcome::StatusText() const {
    const std::wstring counted = failed.empty() ? std::to_wstring(converted)
                                                : std::to_wstring(converted) + L" of " + std::to_wstring(listed);
    return L"Converted " + counted + L" files in : ";
}

RunOutcome ConvertFiles(const RunInput& input, RunView& view, RunControl& control) {
    OwnState own;
    return ConversionRun(input, own.state, view, control).Execute();
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control) {
    return ConversionRun(input, state, view, control).Execute();
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view) {
    RunControl control;
    return ConvertFiles(input, state, view, control);
}

}  // namespace vt
