#pragma once
// One line of progress on the terminal: a label, a bar and a percentage,
// redrawn in place. Draws nothing when standard error is not a terminal, and
// at most every kRedrawMs: a product of ten thousand small files would
// otherwise spend its time writing to the console. A line left behind shows
// the last percentage its file reached.
#include <chrono>
#include <cstdint>
#include <string>

namespace tool {

class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();

    void start(const std::string& label);
    // `done` out of `total`.
    void update(uint64_t done, uint64_t total);
    // Ends the current line, if one is drawn.
    void finish();

    bool enabled() const { return enabled_; }

private:
    static constexpr std::chrono::milliseconds kRedrawMs{100};

    // Draws the line if its percentage changed and a redraw is due, or
    // whenever it changed if `now` is set.
    void draw(bool now);

    bool enabled_;
    bool drawn_ = false;
    int percent_ = 0;
    int drawnPercent_ = -1;
    std::chrono::steady_clock::time_point lastDraw_{};
    std::string label_;
};

} // namespace tool
