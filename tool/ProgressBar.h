#pragma once
// One line of progress on the terminal: a label, a bar and a percentage,
// redrawn in place. Draws nothing when standard error is not a terminal.
#include <cstdint>
#include <string>

namespace tool {

class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();

    void start(const std::string& label);
    // `done` out of `total`; redraws only when the percentage changes.
    void update(uint64_t done, uint64_t total);
    // Ends the current line, if one is drawn.
    void finish();

    bool enabled() const { return enabled_; }

private:
    bool enabled_;
    bool drawn_ = false;
    int percent_ = -1;
    std::string label_;
};

} // namespace tool
