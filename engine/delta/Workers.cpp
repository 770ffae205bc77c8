#include "engine/delta/Workers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace delta {

namespace {

// Work nested in work (encodings side by side, each matching and packing on
// several threads) takes workers of its own while the outer ones wait.
constexpr std::size_t kWorkersPerCore = 4;

class Workers {
public:
    // Never destroyed: its threads wait for work until the process ends.
    static Workers& Shared() {
        static Workers* const workers = new Workers;
        return *workers;
    }

    void post(std::function<void()> job) {
        std::unique_lock<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ < jobs_.size() && started_ < most_) {
            try {
                std::thread([this] { work(); }).detach();
                ++started_;
            } catch (const std::exception&) {
                most_ = started_; // the threads there take the jobs
            }
        }
        lock.unlock();
        ready_.notify_one();
    }

private:
    Workers()
        : most_(kWorkersPerCore * std::max<std::size_t>(std::thread::hardware_concurrency(), 1)) {}

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t started_ = 0;
    std::size_t most_;
};

// One call of RunOnWorkers. The workers that joined it are counted, and once
// the caller is done none joins any more: jobs still queued then find it
// closed, and the task, on the caller's stack, is no longer touched.
struct Run {
    Run(const std::function<void(std::size_t)>& work, std::size_t tasks)
        : task(work), count(tasks) {}

    const std::function<void(std::size_t)>& task;
    const std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> outOfMemory{false};
    std::mutex mutex;
    std::condition_variable left;
    std::size_t joined = 0;
    bool closed = false;

    void work() {
        try {
            for (std::size_t i = next++; i < count; i = next++) {
                task(i);
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = count;
        }
    }
};

} // namespace

void RunOnWorkers(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& task) {
    const auto run = std::make_shared<Run>(task, count);
    const std::size_t helpers = std::min(threads, count) > 0 ? std::min(threads, count) - 1 : 0;
    try {
        for (std::size_t h = 0; h < helpers; ++h) {
            Workers::Shared().post([run] {
                {
                    std::lock_guard<std::mutex> lock(run->mutex);
                    if (run->closed) {
                        return;
                    }
                    ++run->joined;
                }
                run->work();
                std::lock_guard<std::mutex> lock(run->mutex);
                --run->joined;
                run->left.notify_all();
            });
        }
    } catch (const std::bad_alloc&) {
        // Fewer helpers: the caller does the rest.
    }
    run->work();
    {
        std::unique_lock<std::mutex> lock(run->mutex);
        run->closed = true;
        run->left.wait(lock, [&] { return run->joined == 0; });
    }
    if (run->outOfMemory) {
        throw std::bad_alloc();
    }
}

struct Background::State {
    std::function<void()> work;
    std::mutex mutex;
    std::condition_variable finished;
    bool taken = false;
    bool done = false;
    bool outOfMemory = false;

    bool take() {
        std::lock_guard<std::mutex> lock(mutex);
        return !std::exchange(taken, true);
    }
    void perform() {
        try {
            work();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_all();
    }
};

Background::Background(std::function<void()> work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    try {
        Workers::Shared().post([state = state_] {
            if (state->take()) {
                state->perform();
            }
        });
    } catch (const std::bad_alloc&) {
        // Not queued: wait() does it.
    }
}

Background::Background(Background&&) noexcept = default;

Background::~Background() {
    try {
        wait();
    } catch (const std::bad_alloc&) {
        // The owner is going away on another failure already.
    }
}

void Background::wait() {
    if (!state_) {
        return;
    }
    const std::shared_ptr<State> state = std::move(state_);
    if (state->take()) {
        state->perform();
    } else {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->finished.wait(lock, [&] { return state->done; });
    }
    if (state->outOfMemory) {
        throw std::bad_alloc();
    }
}

} // namespace delta
