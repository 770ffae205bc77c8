#include "engine/DecodeAhead.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <new>

namespace engine {

void DecodeAhead::add(const PatchEntry* entry) {
    if (!jobs_.empty() && !std::less<const PatchEntry*>()(jobs_.back().entry, entry))
        return;
    jobs_.emplace_back();
    jobs_.back().entry = entry;
}

DecodeAhead::Job* DecodeAhead::find(const PatchEntry* entry) {
    auto found = std::lower_bound(jobs_.begin(), jobs_.end(), entry,
                                  [](const Job& job, const PatchEntry* e) {
                                      return std::less<const PatchEntry*>()(job.entry, e);
                                  });
    return found != jobs_.end() && found->entry == entry ? &*found : nullptr;
}

void DecodeAhead::start() {
    std::unique_lock<std::mutex> lock(mutex_);
    openMore(lock);
    startThread();
}

void DecodeAhead::startThread() {
    if (stopping_ || threads_.size() >= kMaxThreads || threads_.size() >= jobs_.size())
        return;
    try {
        threads_.emplace_back([this] { run(); });
    } catch (const std::exception&) {
        // Without a thread the run makes every file itself.
    }
}

void DecodeAhead::openMore(std::unique_lock<std::mutex>& lock) {
    while (!stopping_ && openJobs_ < kMaxOpen && nextToOpen_ < jobs_.size()) {
        Job& job = jobs_[nextToOpen_++];
        if (job.state == State::queued)
            open(job, lock);
    }
}

void DecodeAhead::open(Job& job, std::unique_lock<std::mutex>& lock) {
    ++openJobs_;
    // No thread touches a queued job: the file is opened unlocked.
    lock.unlock();
    std::unique_ptr<File> old;
    const bool opened = maker_.openOld(*job.entry, old);
    lock.lock();
    job.old = std::move(old);
    job.state = opened ? State::ready : State::failed;
    changed_.notify_all();
}

void DecodeAhead::make(Job& job, std::unique_lock<std::mutex>& lock) {
    job.state = State::making;
    heldBytes_ += job.entry->newSize;
    startThread();
    lock.unlock();
    bool made = false;
    try {
        made = maker_.make(*job.entry, job.old.get(), job.made);
    } catch (const std::bad_alloc&) {
        job.made = {};
    }
    job.old.reset();
    lock.lock();
    job.state = made ? State::made : State::failed;
    if (!made) {
        heldBytes_ -= job.entry->newSize;
        job.made = {};
    }
    changed_.notify_all();
}

DecodeAhead::Job* DecodeAhead::nextToMake() {
    for (std::size_t i = firstNotTaken_; i < nextToOpen_; ++i) {
        Job& job = jobs_[i];
        if (job.state != State::ready)
            continue;
        // In order: a file that does not fit waits for the run to take the
        // ones made before it.
        const uint64_t size = job.entry->newSize;
        return heldBytes_ == 0 || size <= kDecodeAheadBytes - heldBytes_ ? &job : nullptr;
    }
    return nullptr;
}

void DecodeAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        changed_.wait(lock, [&] { return stopping_ || (job = nextToMake()) != nullptr; });
        if (stopping_)
            return;
        make(*job, lock);
    }
}

bool DecodeAhead::busyWith(const PatchEntry* entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Job* job = find(entry);
    return job && job->state == State::making;
}

bool DecodeAhead::take(const PatchEntry* entry, std::vector<uint8_t>& made) {
    std::unique_lock<std::mutex> lock(mutex_);
    Job* found = find(entry);
    if (!found)
        return false;
    Job& job = *found;
    if (job.state == State::queued)
        open(job, lock);
    if (job.state == State::ready)
        make(job, lock);
    changed_.wait(lock, [&] { return job.state != State::making; });
    const bool madeAhead = job.state == State::made;
    if (madeAhead) {
        made.swap(job.made);
        heldBytes_ -= entry->newSize;
    }
    if (job.state != State::taken)
        --openJobs_;
    job.old.reset();
    job.made = {};
    job.state = State::taken;
    while (firstNotTaken_ < jobs_.size() && jobs_[firstNotTaken_].state == State::taken)
        ++firstNotTaken_;
    changed_.notify_all();
    openMore(lock);
    return madeAhead;
}

void DecodeAhead::stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    while (!threads_.empty()) {
        std::thread thread = std::move(threads_.back());
        threads_.pop_back();
        lock.unlock();
        thread.join();
        lock.lock();
    }
    jobs_.clear();
    firstNotTaken_ = 0;
    nextToOpen_ = 0;
    openJobs_ = 0;
    heldBytes_ = 0;
}

} // namespace engine
