// A progress bar on standard error, for long runs only: it appears once a run has taken more
// than a second, redraws at most ten times a second, and only when standard error is a
// terminal, so that logs and pipes never see it. The caller also leaves it off when the rows
// themselves go to that terminal, where the bar would break them up.
#pragma once

#include <chrono>
#include <cstdint>

namespace ombreluxa::cli {

class ProgressBar {
public:
    // total: rows in the whole signal, or -1 when unknown (then only the count is shown).
    ProgressBar(int64_t total, bool enabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(int64_t done);
    // Clears the bar's line, if it was drawn.
    void finish();

    static bool stderrIsTerminal();
    static bool stdoutIsTerminal();

private:
    using Clock = std::chrono::steady_clock;
    int64_t total_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point started_;
    Clock::time_point lastDraw_;
};

}  // namespace ombreluxa::cli
