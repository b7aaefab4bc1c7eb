#pragma once
// Children scripted by the test: each launch takes the next script (or the default), records its argument list,
// may fail at once, runs an effect (writing the output file, say) and exits with the scripted status on a pool
// thread, or hangs until a signal ends it.
#include "core/Dispatch.h"
#include "core/Error.h"
#include "platform/ProcessLauncher.h"

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

namespace qiro {

class ScriptedProcessLauncher final : public ProcessLauncher {
public:
    struct Script {
        std::optional<Error> launchError;
        std::function<void(const ProcessSpec&)> effect;   // runs on the pool thread before the exit
        std::optional<ProcessExit> exit = ProcessExit{};  // nothing: runs until signalled
        bool ignoresTerminate = false;                    // a hung child that only SIGKILL ends
        bool closesOutput = false;  // closes a watched output before its effect (a freeze that has its grab)
    };

    class Child final : public ChildProcess, public std::enable_shared_from_this<Child> {
    public:
        Child(int pid, ExitHandler onExit, bool ignoresTerminate, std::function<void()> onOutputClosed = {})
            : pid_(pid),
              onExit_(std::move(onExit)),
              onOutputClosed_(std::move(onOutputClosed)),
              ignoresTerminate_(ignoresTerminate) {}
        int pid() const override { return pid_; }
        void signal(int signalNumber) override {
            {
                std::lock_guard lock(mutex_);
                if (exit_) return;
                signals_.push_back(signalNumber);
                if (signalNumber == SIGTERM && ignoresTerminate_) return;
            }
            finish({ProcessExit::Reason::signaled, signalNumber});
        }
        // Recorded among signals() and among groupSignals().
        void signalGroup(int signalNumber) override {
            {
                std::lock_guard lock(mutex_);
                if (!exit_) groupSignals_.push_back(signalNumber);
            }
            signal(signalNumber);
        }
        std::optional<ProcessExit> waitFor(std::chrono::milliseconds limit) override {
            std::unique_lock lock(mutex_);
            done_.wait_for(lock, limit, [&] { return handled_; });
            if (!handled_) return std::nullopt;
            return exit_;
        }
        std::optional<ProcessExit> exitStatus() const override {
            std::lock_guard lock(mutex_);
            return exit_;
        }
        std::vector<int> signals() const {
            std::lock_guard lock(mutex_);
            return signals_;
        }
        std::vector<int> groupSignals() const {
            std::lock_guard lock(mutex_);
            return groupSignals_;
        }
        // Closes a watched output now (from the test or the pool); later calls and the exit do nothing more.
        void closeOutput() {
            std::function<void()> handler;
            {
                std::lock_guard lock(mutex_);
                handler = std::move(onOutputClosed_);
                onOutputClosed_ = nullptr;
            }
            if (handler) handler();
        }
        // Ends the child now (from the test or the pool), a watched output closing first; later calls do nothing.
        void finish(ProcessExit exit) {
            {
                std::lock_guard lock(mutex_);
                if (exit_) return;
            }
            closeOutput();
            ExitHandler handler;
            {
                std::lock_guard lock(mutex_);
                if (exit_) return;
                exit_ = exit;
                handler = std::move(onExit_);
            }
            if (handler) handler(exit);
            {
                std::lock_guard lock(mutex_);
                handled_ = true;
            }
            done_.notify_all();
        }

    private:
        const int pid_;
        mutable std::mutex mutex_;
        std::condition_variable done_;
        ExitHandler onExit_;
        std::function<void()> onOutputClosed_;
        const bool ignoresTerminate_;
        std::optional<ProcessExit> exit_;
        bool handled_ = false;
        std::vector<int> signals_;
        std::vector<int> groupSignals_;
    };

    void push(Script script) {
        std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    void setDefault(Script script) {
        std::lock_guard lock(mutex_);
        default_ = std::move(script);
    }
    std::vector<ProcessSpec> launches() const {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    std::vector<std::shared_ptr<Child>> children() const {
        std::lock_guard lock(mutex_);
        return children_;
    }

    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, ExitHandler onExit) override {
        Script script;
        std::shared_ptr<Child> child;
        {
            std::lock_guard lock(mutex_);
            launches_.push_back(spec);
            if (!scripts_.empty()) {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            } else {
                script = default_;
            }
            if (script.launchError) throw ErrorException(*script.launchError);
            child =
                std::make_shared<Child>(nextPid_++, std::move(onExit), script.ignoresTerminate, spec.onOutputClosed);
            children_.push_back(child);
        }
        TaskPool::shared().async([child, spec, script] {
            if (script.closesOutput) child->closeOutput();
            if (script.effect) script.effect(spec);
            if (script.exit) child->finish(*script.exit);
        });
        return child;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Script> scripts_;
    Script default_;
    std::vector<ProcessSpec> launches_;
    std::vector<std::shared_ptr<Child>> children_;
    int nextPid_ = 1000;
};

}  // namespace qiro
