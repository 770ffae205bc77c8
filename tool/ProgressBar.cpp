#include "tool/ProgressBar.h"

#include "tool/Console.h"

#include <cstdio>
#if defined(_WIN32)
#include <io.h>
#define ZTR_ISATTY(fd) _isatty(fd)
#define ZTR_FILENO(stream) _fileno(stream)
#else
#include <unistd.h>
#define ZTR_ISATTY(fd) isatty(fd)
#define ZTR_FILENO(stream) fileno(stream)
#endif

namespace tool {

constexpr int kBarWidth = 30;
constexpr std::size_t kLabelWidth = 36;

ProgressBar::ProgressBar() : enabled_(ZTR_ISATTY(ZTR_FILENO(stderr)) != 0) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::start(const std::string& label) {
    finish();
    // Long paths keep their end, where the file's name is.
    std::size_t cut = label.size() <= kLabelWidth ? 0 : label.size() - kLabelWidth + 3;
    while (cut < label.size() && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80)
        ++cut; // not inside a character
    label_ = cut == 0 ? label : "..." + label.substr(cut);
    percent_ = -1;
    update(0, 1);
}

void ProgressBar::update(uint64_t done, uint64_t total) {
    if (!enabled_)
        return;
    int percent = total == 0 ? 100 : static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == percent_)
        return;
    percent_ = percent;
    std::string bar(kBarWidth, '.');
    for (int i = 0; i < percent * kBarWidth / 100; ++i)
        bar[static_cast<std::size_t>(i)] = '#';
    tool::Print(stderr, "\r%-*s [%s] %3d%%", static_cast<int>(kLabelWidth), label_.c_str(),
                bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish() {
    if (drawn_)
        tool::Write(stderr, "\n");
    drawn_ = false;
}

} // namespace tool
