/*
 * Finds, opens and closes the dynamic library that holds the block, and keeps the address of its
 * mexFunction. Both constructors end in the one taking a path: it checks that the file exists,
 * opens it, then looks up the entry point, and throws HostError at the first step that fails. The
 * handle and the entry address belong together: moves hand over both, and release() clears both,
 * so an entry address taken from a Module must not be called after that Module is destroyed or
 * assigned to.
 */
#include "standin/host/module.h"

#include <cstdlib>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace ombreluxa::host {

namespace {

#if defined(_WIN32)
std::string lastSystemError()
{
    return std::system_category().message(static_cast<int>(GetLastError()));
}

std::filesystem::path executableDir()
{
    std::wstring buffer(MAX_PATH, L'\0');
    // A path that does not fit is cut and the returned length equals the buffer size, while one
    // that fits returns a smaller length without its terminator. So the buffer doubles, 260 to 520
    // and on, until n is smaller.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::filesystem::current_path();
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2);
    }
}
#else
std::filesystem::path executableDir()
{
    std::error_code ec;
    // With an error code the call reports a missing /proc entry through ec instead of throwing,
    // and the current directory serves as the fallback.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}
#endif

}  // namespace

const char* Module::defaultFileName()
{
#if defined(_WIN32)
    return "ombreluxa.dll";
#else
    return "ombreluxa.mexa64";
#endif
}

std::filesystem::path Module::defaultPath()
{
    // The variable names the module file itself, not its directory, and is used without a check
    // here; the constructor tests it.
    if (const char* env = std::getenv("OMBRELUXA_MODULE"); env != nullptr && *env != '\0')
        return std::filesystem::path(env);
    return executableDir() / defaultFileName();
}

Module::Module() : Module(defaultPath()) {}

Module::Module(const std::filesystem::path& path) : path_(path), name_(path.stem().string())
{
    std::error_code ec;
    // The overload with ec returns false on a failed lookup, so a missing path, a directory and an
    // unreadable location all end in the same HostError.
    if (!std::filesystem::is_regular_file(path, ec))
        throw HostError("cannot load module " + path.string() + ": no such file");
#if defined(_WIN32)
    HMODULE h = LoadLibraryW(path.wstring().c_str());
    if (h == nullptr)
        throw HostError("cannot load module " + path.string() + ": " + lastSystemError());
    handle_ = h;
    // the usual cast from a looked-up address to the function type it has
    entry_ = reinterpret_cast<MexFunctionPtr>(reinterpret_cast<void*>(GetProcAddress(h, "mexFunction")));
#else
    // Resolve everything now, so that a missing runtime symbol shows here and not mid-run.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror() clears the message as it returns it, so one call is kept and used for both the
        // test and the text.
        const char* why = dlerror();
        throw HostError("cannot load module " + path.string() + ": " + (why ? why : "unknown reason"));
    }
    dlerror();
    void* symbol = dlsym(handle_, "mexFunction");
    entry_ = reinterpret_cast<MexFunctionPtr>(symbol);
#endif
    if (entry_ == nullptr) {
        // A constructor that throws gets no destructor call, so the library opened above has to be
        // closed here by hand.
        release();
        throw HostError("module " + path.string() + " has no entry point mexFunction");
    }
}

Module::~Module()
{
    release();
}

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_))
{
}

Module& Module::operator=(Module&& other) noexcept
{
    // Without this test a self-assignment would close the library and then keep its own emptied
    // handle.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
        path_ = std::move(other.path_);
        name_ = std::move(other.name_);
    }
    return *this;
}

void Module::release() noexcept
{
    // A moved-from Module has a null handle, so its destructor stops here and the library is
    // closed once, by the new owner.
    if (handle_ == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
    handle_ = nullptr;
    entry_ = nullptr;
}

}  // namespace ombreluxa::host
