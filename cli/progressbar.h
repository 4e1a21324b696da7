// The command line's progress: one line on standard error, drawn only on a terminal.
#pragma once

#include <cstddef>
#include <string>

// A one-line bar on standard error, redrawn only when its percentage moves.
class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar() { Clear(); }

    void Show(const char* what, double fraction);
    // A folder's file being made or applied, and the count: after the bar, cut to the terminal's width.
    void Item(const std::string& path, std::size_t done, std::size_t total);
    void Clear();

private:
    void Draw();

    bool shown_;
    bool drawn_ = false;
    int percent_ = -1;
    const char* what_ = nullptr;
    std::string item_;
};
