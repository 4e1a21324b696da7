/*
 * Rewrites one status line on standard error in place. Show sets stage and percentage, Item the
 * file text; each returns early if its own text is unchanged, else Draw rebuilds the line from
 * both. Clear blanks it.
 */
#include "progressbar.h"

#include "terminal.h"

#include <quorvel/types.h>

#include <algorithm>
#include <cstdio>

ProgressBar::ProgressBar() : shown_(terminal::ErrorIsTerminal()) {}

void ProgressBar::Show(const char* what, double fraction)
{
    if (!shown_)
        return;
    const int percent = static_cast<int>(fraction * 100);
    // Stages compare by address, and Item redraws from the kept pointer, so the label must outlive
    // the calls.
    if (percent == percent_ && what == what_)
        return;
    if (what_ != nullptr && what != what_)
        item_.clear(); // the files were for the stage before
    percent_ = percent;
    what_ = what;
    Draw();
}

void ProgressBar::Item(const std::string& path, std::size_t done, std::size_t total)
{
    if (!shown_)
        return;
    std::string text = quorvel::Shown(path) + " (" + std::to_string(done) + " of " + std::to_string(total) + ")";
    if (text == item_)
        return;
    item_ = std::move(text);
    // Before the first Show there is no label; the text waits for it.
    if (what_ != nullptr)
        Draw();
}

void ProgressBar::Clear()
{
    if (drawn_)
        std::fprintf(stderr, "\r%*s\r", terminal::Columns() - 1, "");
    drawn_ = false;
    // No fraction from 0 up gives -1, so the next Show draws again.
    percent_ = -1;
    item_.clear();
}

void ProgressBar::Draw()
{
    const int width = 40, filled = percent_ * width / 100;
    std::string line = std::string("\r") + what_;
    line.resize(std::max<std::size_t>(line.size(), 9), ' ');
    line += " [" + std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), ' ') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", percent_);
    line += percent;
    if (!item_.empty()) {
        // The end of a long path says more than its start.
        // Appended piece by piece: a sum of strings here trips a false warning of GCC 12.
        const std::size_t room = std::size_t(std::max(0, terminal::Columns() - 1 - int(line.size() - 1) - 1));
        // At 80 columns a short label leaves room for 22: longer text becomes "..." plus its last
        // 19 characters.
        line.append(" ");
        if (item_.size() <= room)
            line.append(item_);
        else if (room > 3)
            line.append("...").append(item_, item_.size() - room + 3, std::string::npos);
    }
    // The escape erases the tail of a longer previous line.
    std::fprintf(stderr, "%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}
