/*
 * Turns progress reports into a single console line, redrawn in place by means of a carriage
 * return. start() closes the previous line and resets the percentages, update() computes a new
 * one, and both leave it to draw() to decide whether anything is written. finish() ends a line
 * only if one was drawn.
 */
#include "tool/ProgressBar.h"

#include "tool/Console.h"

#include <cstdio>

namespace tool {

constexpr int kBarWidth = 30;
constexpr std::size_t kLabelWidth = 36;

ProgressBar::ProgressBar() : enabled_(IsTerminal(stderr)) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::start(const std::string& label) {
    // Must come before label_ changes: finish() may redraw the old line to show its last
    // percentage.
    finish();
    // Long paths keep their end, where the file's name is.
    std::size_t cut = label.size() <= kLabelWidth ? 0 : label.size() - kLabelWidth + 3;
    // A 40-byte label starts with cut at 7, leaving 33 bytes after the dots; UTF-8 continuation
    // bytes push the cut further on.
    while (cut < label.size() && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
        ++cut; // not inside a character
    label_ = cut == 0 ? label : "..." + label.substr(cut);
    percent_ = 0;
    drawnPercent_ = -1;
    draw(false);
}

void ProgressBar::update(uint64_t done, uint64_t total) {
    percent_ = total == 0 ? 100 : static_cast<int>(done >= total ? 100 : done * 100 / total);
    draw(false);
}

void ProgressBar::draw(bool now) {
    if (!enabled_ || percent_ == drawnPercent_)
        return;
    auto time = std::chrono::steady_clock::now();
    if (!now && time - lastDraw_ < kRedrawMs)
        return;
    lastDraw_ = time;
    drawnPercent_ = percent_;
    std::string bar(kBarWidth, '.');
    for (int i = 0; i < percent_ * kBarWidth / 100; ++i)
        bar[static_cast<std::size_t>(i)] = '#';
    tool::Print(stderr, "\r%-*s [%s] %3d%%", static_cast<int>(kLabelWidth), label_.c_str(),
                bar.c_str(), percent_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (!drawn_)
        return;
    draw(true);
    tool::Write(stderr, "\n");
    drawn_ = false;
}

} // namespace tool
