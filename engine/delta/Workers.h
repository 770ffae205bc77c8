#pragma once
// Threads shared by every part of the build that works on several cores at
// once: started as work waits, up to a few per core, and kept for the life
// of the process. Starting a thread took 60-90 us, and building a patch of
// one small file started dozens, one after the other.
//
// Nothing ever waits for work no thread has taken: whoever needs it done
// does it, so that work nested in work cannot wait for itself.
#include <cstddef>
#include <functional>
#include <memory>

namespace delta {

// Calls `task(i)` for every i below `count`, on up to `threads` threads (the
// caller's among them); a std::bad_alloc in any is thrown again here.
void RunOnWorkers(std::size_t threads, std::size_t count,
                  const std::function<void(std::size_t)>& task);

// Work handed to the workers, which the owner waits for before it uses what
// the work made (and before the work's data goes away).
class Background {
public:
    explicit Background(std::function<void()> work);
    Background(Background&&) noexcept;
    ~Background(); // waits
    // Does the work here if no worker took it yet, else waits for it; a
    // std::bad_alloc it met is thrown again here.
    void wait();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace delta
