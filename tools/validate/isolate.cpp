/*
 * Runs a case in a forked child and brings its CaseResult back through a pipe as length-prefixed
 * text. The parent reads until the pipe closes or the deadline passes, then reaps the child and
 * decodes the bytes only after a clean exit. encodeResult and decodeResult must list the same
 * fields in the same order, since the encoding carries no field names. Where fork is missing,
 * canIsolate gives false and runIsolated throws, so callers ask first.
 */
#include "tools/validate/isolate.h"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

#if !defined(_WIN32)
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ombreluxa::cli::validation {

namespace {

// The encoding: a sequence of fields, each "<decimal length>:<bytes>".
class Writer {
public:
    // The length goes in front, so the bytes may hold colons or newlines without escaping: "a:b"
    // becomes "3:a:b", the number 42 becomes "2:42" and an empty text "0:".
    void text(std::string_view s)
    {
        out_ += std::to_string(s.size());
        out_ += ':';
        out_ += s;
    }
    void number(int64_t v) { text(std::to_string(v)); }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool text(std::string& s)
    {
        const std::size_t colon = in_.find(':');
        if (colon == std::string_view::npos) return false;
        std::size_t n = 0;
        const auto [end, ec] = std::from_chars(in_.data(), in_.data() + colon, n);
        // The digits must fill everything before the colon, and the bytes promised must be there.
        // The remaining size is found by subtraction, so a huge n cannot overflow the test: for
        // "3:abc" it is 5 - 1 - 1 = 3, just enough.
        if (ec != std::errc{} || end != in_.data() + colon || in_.size() - colon - 1 < n) return false;
        s.assign(in_.substr(colon + 1, n));
        in_.remove_prefix(colon + 1 + n);
        return true;
    }
    template <class T>
    bool number(T& v)
    {
        std::string s;
        int64_t x = 0;
        // The field is consumed before its digits are parsed, so after a failure the reader has
        // moved on and decoding cannot resume; decodeResult gives up at the first failure.
        if (!text(s)) return false;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (ec != std::errc{} || end != s.data() + s.size()) return false;
        v = static_cast<T>(x);
        return true;
    }
    bool done() const { return in_.empty(); }

private:
    std::string_view in_;
};

constexpr std::string_view resultTag = "ombreluxa-validate-case";

}  // namespace

std::string encodeResult(const CaseResult& r)
{
    Writer w;
    w.text(resultTag);
    w.number(r.passed ? 1 : 0);
    w.text(r.failure);
    // The flag keeps an absent stoppedBy apart from one that holds an empty text, as both write
    // the same empty field after it.
    w.number(r.stoppedBy ? 1 : 0);
    w.text(r.stoppedBy.value_or(""));
    const CaseFigures& f = r.figures;
    w.number(static_cast<int64_t>(f.outcome));
    for (int64_t v : {f.steps, f.values, f.tuningsAccepted, f.tuningsRefused, f.resets, f.updates,
                      static_cast<int64_t>(f.instances), static_cast<int64_t>(f.faultArmed),
                      static_cast<int64_t>(f.faultReached)})
        w.number(v);
    w.text(f.fault);
    w.number(static_cast<int64_t>(f.messages.size()));
    for (const std::string& m : f.messages) w.text(m);
    return w.take();
}

std::optional<CaseResult> decodeResult(std::string_view bytes)
{
    Reader rd(bytes);
    CaseResult r;
    std::string tag, stopped;
    // Flags and the outcome are read into plain integers and converted only once the whole input
    // has been accepted.
    int passed = 0, hasStop = 0, outcome = 0, armed = 0, reached = 0;
    int64_t messages = 0;
    CaseFigures& f = r.figures;
    if (!rd.text(tag) || tag != resultTag || !rd.number(passed) || !rd.text(r.failure) || !rd.number(hasStop) ||
        !rd.text(stopped) || !rd.number(outcome) || !rd.number(f.steps) || !rd.number(f.values) ||
        !rd.number(f.tuningsAccepted) || !rd.number(f.tuningsRefused) || !rd.number(f.resets) ||
        !rd.number(f.updates) || !rd.number(f.instances) || !rd.number(armed) || !rd.number(reached) ||
        !rd.text(f.fault) || !rd.number(messages) || messages < 0)
        return std::nullopt;
    // Grows the list one message at a time instead of reserving by the count, so a count larger
    // than the input holds ends at the first missing field.
    for (int64_t i = 0; i < messages; ++i) {
        std::string m;
        if (!rd.text(m)) return std::nullopt;
        f.messages.push_back(std::move(m));
    }
    // Bytes left over mean the input is not exactly one encoded result, so it is refused as a
    // whole.
    if (!rd.done()) return std::nullopt;
    r.passed = passed != 0;
    if (hasStop) r.stoppedBy = stopped;
    f.outcome = static_cast<CaseFigures::Outcome>(outcome);
    f.faultArmed = armed != 0;
    f.faultReached = reached != 0;
    return r;
}

#if defined(_WIN32)

bool canIsolate() { return false; }

IsolatedRun runIsolated(const std::function<CaseResult()>&, double)
{
    throw std::logic_error("cases run in child processes only where fork is available");
}

std::string signalName(int signal) { return "signal " + std::to_string(signal); }

#else

bool canIsolate() { return true; }

std::string signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal " + std::to_string(signal);
    }
}

IsolatedRun runIsolated(const std::function<CaseResult()>& run, double timeLimit)
{
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The child: its result through the pipe, then out without running the parent's
        // exit handlers or flushing the parent's buffers a second time.
        close(fds[0]);
        // Status 3 marks a result that could not be made or written whole; the parent then ignores
        // whatever bytes arrived.
        int status = 0;
        try {
            const std::string bytes = encodeResult(run());
            // write may take fewer bytes than offered, so the loop goes on from the first byte not
            // yet taken.
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
                if (n <= 0) {
                    status = 3;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
        } catch (...) {
            status = 3;
        }
        close(fds[1]);
        _exit(status);
    }

    // The parent's copy of the write end must go, or read would never report the end of the pipe
    // after the child has gone.
    close(fds[1]);
    IsolatedRun outcome;
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeLimit);
    // The pipe is drained while the child runs. Waiting for its exit first would hang on a result
    // larger than the pipe can hold, with the child blocked in write.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            outcome.timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most a second at a time, which also keeps the value within an int, and works
        // out the time left anew each round: a limit of 2.5 s gives waits of about 1000, 1000 and
        // 500 ms.
        const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the child closed its end: done or dead
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child on the timed-out path too, so no zombie stays behind. A child killed at the
    // limit normally reports SIGKILL here, so timedOut has to be looked at before signal.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    } else if (WIFEXITED(status)) {
        outcome.exitStatus = WEXITSTATUS(status);
    }
    if (!outcome.timedOut && outcome.signal == 0 && outcome.exitStatus == 0) outcome.result = decodeResult(bytes);
    return outcome;
}

#endif

}  // namespace ombreluxa::cli::validation
