// Runs the built ombreluxa-sim as a user runs it, for the end-to-end tests: a fresh folder per
// test, standard input from a text, standard output and error and the exit status collected.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
extern char** environ;
#endif

namespace ombreluxa_cli_test {


namespace fs = std::filesystem;

struct Outcome {
    int status = -1;  // exit status; -1 when the program did not exit by itself
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

#if defined(_WIN32)
inline unsigned long processId() { return GetCurrentProcessId(); }

// The tool beside this test program (both are built into one folder).
inline std::string simPath()
{
    std::string exe(MAX_PATH, '\0');
    exe.resize(GetModuleFileNameA(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return (fs::path(exe).parent_path() / "ombreluxa-sim.exe").string();
}

// One argument as the C runtime's command-line parser reads it back: quoted when it holds
// blanks or quotes or is empty; backslashes doubled only before a quote.
inline std::string quoteArgument(const std::string& a)
{
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (const char c : a) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + '"';
}

// This process's environment with the entries of env ("NAME=value") set in it, as the block
// CreateProcess takes.
inline std::string environmentBlock(const std::vector<std::string>& env)
{
    const auto name = [](const std::string& entry) {
        std::string n = entry.substr(0, entry.find('=', 1));
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return n;
    };
    std::vector<std::string> entries(env);
    char* strings = GetEnvironmentStringsA();
    for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) {
        const std::string entry(e);
        bool replaced = false;
        for (const std::string& mine : env) replaced = replaced || name(mine) == name(entry);
        if (!replaced) entries.push_back(entry);
    }
    FreeEnvironmentStringsA(strings);
    std::string block;
    for (const std::string& e : entries) block += e + '\0';
    return block + '\0';
}
#else
inline long processId() { return static_cast<long>(getpid()); }
inline std::string simPath() { return OMBRELUXA_SIM_PATH; }
#endif

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("ombreluxa-cli-" + std::to_string(processId()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs ombreluxa-sim with args in the test's directory, stdin fed from the given text;
    // env entries ("NAME=value") are added to the environment.
    Outcome run(const std::vector<std::string>& args, const std::string& stdinText = "",
            const std::vector<std::string>& env = {}) const
    {
        writeFile(path("stdin"), stdinText);
        const std::string sim = simPath();
        Outcome r;
#if defined(_WIN32)
        std::string commandLine = quoteArgument(sim);
        for (const std::string& a : args) commandLine += " " + quoteArgument(a);
        std::string environment = environmentBlock(env);
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const auto open = [&](const char* name, bool write) {
            return CreateFileA(path(name).string().c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                               &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = open("stdin", false);
        startup.hStdOutput = open("stdout", true);
        startup.hStdError = open("stderr", true);
        PROCESS_INFORMATION process{};
        const BOOL spawned = CreateProcessA(sim.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                            environment.data(), dir_.string().c_str(), &startup, &process);
        for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(h);
        if (!spawned) {
            ADD_FAILURE() << "cannot run " << sim << ", error " << GetLastError();
            return r;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // an exception code (0xC0000005 and the like) is Windows' form of a fatal signal
        if (code >= 0xC0000000u) r.signal = static_cast<int>(code & 0xFFFF);
        else r.status = static_cast<int>(code);
#else
        std::vector<std::string> envText(env);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            bool replaced = false;  // an entry of env replaces this process's entry of that name
            for (const std::string& mine : env)
                replaced = replaced || mine.substr(0, mine.find('=')) == entry.substr(0, entry.find('='));
            if (!replaced) envText.push_back(entry);
        }
        std::vector<char*> argv{const_cast<char*>(sim.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, path("stdin").c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, sim.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot run " << sim;
            return r;
        }
        int ws = 0;
        waitpid(pid, &ws, 0);
        if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
        if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
#endif
        r.out = readFile(path("stdout"));
        r.err = readFile(path("stderr"));
        return r;
    }

private:
    fs::path dir_;
};

inline std::string describe(const std::vector<std::string>& args)
{
    std::string s;
    for (const std::string& a : args) s += " '" + a + "'";
    return s;
}

}  // namespace ombreluxa_cli_test
