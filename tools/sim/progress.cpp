/*
 * Draws a one-line progress display over itself on standard error and wipes it at the end.
 * update() limits how often it draws and sets drawn_; finish(), which the destructor calls too,
 * acts only when drawn_ is set.
 */
#include "tools/sim/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ombreluxa::cli {

namespace {
constexpr auto showAfter = std::chrono::seconds(1);
constexpr auto redrawEvery = std::chrono::milliseconds(100);
constexpr int barWidth = 40;
}  // namespace

ProgressBar::ProgressBar(int64_t total, bool enabled)
    : total_(total), enabled_(enabled), started_(Clock::now()), lastDraw_(started_)
{
}

ProgressBar::~ProgressBar() { finish(); }

bool ProgressBar::stderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

bool ProgressBar::stdoutIsTerminal() { return isatty(fileno(stdout)) != 0; }

void ProgressBar::update(int64_t done)
{
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - started_ < showAfter || now - lastDraw_ < redrawEvery) return;
    lastDraw_ = now;
    std::string line = "\r";
    if (total_ > 0) {
        const double fraction = static_cast<double>(done) / static_cast<double>(total_);
        // 50 of 200 rows fill 10 of the 40 cells. done must not exceed total_, or the count of
        // blanks below would go negative and wrap when cast.
        const int filled = static_cast<int>(fraction * barWidth);
        line += '[';
        line.append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(barWidth - filled), ' ');
        line += "] " + std::to_string(static_cast<int>(fraction * 100.0)) + "% ";
        line += std::to_string(done) + "/" + std::to_string(total_) + " rows";
    } else {
        line += std::to_string(done) + " rows";
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish()
{
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // The destructor's call then does nothing after an explicit finish().
    drawn_ = false;
}

}  // namespace ombreluxa::cli
