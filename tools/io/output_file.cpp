#include "tools/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <io.h>
#  include <process.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/errors.h"

namespace ombreluxa::cli {

namespace fs = std::filesystem;

namespace {

// The temporary files still pending, for the signal handler: it may only read these pointers,
// so each slot holds the c_str() of an OutputFile's temporary_, which lives until the slot is
// cleared.
constexpr std::size_t maxPending = 16;
std::array<std::atomic<const char*>, maxPending> pending{};

constexpr std::array<int, 5> fatalSignals{SIGINT, SIGTERM, SIGABRT,
#if defined(_WIN32)
                                          SIGSEGV, SIGFPE
#else
                                          SIGHUP, SIGPIPE
#endif
};

extern "C" void removePendingAndDie(int signal)
{
    for (auto& slot : pending) {
        const char* p = slot.load();
        if (p != nullptr) {
#if defined(_WIN32)
            _unlink(p);
#else
            unlink(p);
#endif
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installHandlers()
{
    static const bool installed = [] {
        for (const int s : fatalSignals) {
            void (*previous)(int) = std::signal(s, removePendingAndDie);
            if (previous == SIG_IGN) std::signal(s, SIG_IGN);  // what the caller ignores stays ignored
        }
        return true;
    }();
    (void)installed;
}

void track(const char* path)
{
    for (auto& slot : pending) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, path)) return;
    }
    // more outputs than slots: the file is still removed on every failure but a signal
}

void untrack(const char* path)
{
    for (auto& slot : pending) {
        const char* expected = path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

long processNumber()
{
#if defined(_WIN32)
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(getpid());
#endif
}

// Creates a new, empty file; false with errno set when it cannot.
bool createExclusive(const std::string& path)
{
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return false;
    _close(fd);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    close(fd);
#endif
    return true;
}

bool isReadOnly(const std::string& path)
{
#if defined(_WIN32)
    return _access(path.c_str(), 2) != 0;
#else
    return access(path.c_str(), W_OK) != 0;
#endif
}

// The file a path names: itself, or what its chain of links ends in.
fs::path resolved(const fs::path& p)
{
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path real = fs::weakly_canonical(p, ec);
    return ec ? p : real;
}

// One spelling per file for paths that do not exist yet: absolute, with links, "." and ".."
// resolved as far as the path exists.
std::string canonicalName(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) p = fs::absolute(path, ec).lexically_normal();
    return p.string();
}

}  // namespace

OutputFile::OutputFile(std::string option, std::string target) : option_(std::move(option)), target_(std::move(target))
{
    std::error_code ec;
    const fs::path real = resolved(target_);
    written_ = real.string();
    const fs::file_status status = fs::status(real, ec);
    if (fs::is_directory(status)) throw IoError(where() + ": is a folder, not a file");
    const bool exists = fs::exists(status);
    if (exists && isReadOnly(written_)) throw IoError(where() + ": the file is read-only");
    if (exists && !fs::is_regular_file(status)) {
        // a device or a pipe (-o /dev/null) streams like standard output: it cannot be renamed over
        direct_ = true;
        temporary_ = written_;
        return;
    }

    const fs::path folder = real.parent_path().empty() ? fs::path(".") : real.parent_path();
    std::string stem(".");
    stem += real.filename().string();
    stem += ".ombreluxa-";
    stem += std::to_string(processNumber());
    stem += '-';
    installHandlers();
    for (int attempt = 0;; ++attempt) {
        const std::string candidate = (folder / (stem + std::to_string(attempt))).string();
        if (createExclusive(candidate)) {
            temporary_ = candidate;
            break;
        }
        if (errno != EEXIST || attempt >= 1000)
            throw IoError(where() + ": cannot create a file in " +
                          (real.parent_path().empty() ? std::string("the current folder") : folder.string()) + ": " +
                          std::strerror(errno));
    }
    track(temporary_.c_str());
    if (exists) fs::permissions(temporary_, status.permissions(), ec);  // best effort: the rename is what matters
}

OutputFile::~OutputFile()
{
    if (committed_ || direct_) return;
    untrack(temporary_.c_str());
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

void OutputFile::commit()
{
    if (direct_) return;
#if defined(_WIN32)
    const bool renamed = MoveFileExA(temporary_.c_str(), written_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const std::string why = renamed ? "" : "error " + std::to_string(GetLastError());
#else
    const bool renamed = std::rename(temporary_.c_str(), written_.c_str()) == 0;
    const std::string why = renamed ? "" : std::strerror(errno);
#endif
    if (!renamed) throw IoError(where() + ": cannot replace the file: " + why);
    untrack(temporary_.c_str());
    committed_ = true;
}

void refuseSamePaths(std::span<const NamedPath> paths)
{
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const NamedPath& a = paths[i];
        if (a.path.empty() || a.path == "-") continue;
        for (std::size_t j = i + 1; j < paths.size(); ++j) {
            const NamedPath& b = paths[j];
            if (b.path.empty() || b.path == "-") continue;
            std::error_code ec;
            if (fs::is_character_file(fs::status(b.path, ec))) continue;  // /dev/null takes any number of outputs
            const bool same = fs::equivalent(a.path, b.path, ec) || canonicalName(a.path) == canonicalName(b.path);
            if (!same) continue;
            const std::string what = std::string(a.option) == "INPUT" ? "the input file" : std::string(a.option) + "'s file";
            throw IoError(std::string(b.option) + " " + b.path + ": is " + what + (a.path == b.path ? "" : " (" + a.path + ")") +
                          "; one file cannot be both");
        }
    }
}

}  // namespace ombreluxa::cli
