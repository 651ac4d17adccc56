// Loading a block module the way a simulation host does: the dynamic library is opened
// (dlopen on Linux, LoadLibraryW on Windows) and its one entry point, mexFunction, is looked
// up by name. The library stays loaded for the life of the Module object.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "host/mex.h"

namespace ombreluxa::host {

// An error of the host itself (loading, set-up, misuse of the API), as opposed to a message
// the block reported (BlockError in simulation.h).
class HostError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Module {
public:
    // Opens the library at path and finds mexFunction in it. Throws HostError naming the file
    // and the loader's reason when the file cannot be loaded, or when it has no mexFunction.
    explicit Module(const std::filesystem::path& path);
    // Loads defaultPath().
    Module();
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;

    // $OMBRELUXA_MODULE when it is set and not empty, else the module file beside the running
    // executable (ombreluxa.mexa64 on Linux, ombreluxa.dll on Windows).
    static std::filesystem::path defaultPath();
    // The module file's name as built: ombreluxa.mexa64 or ombreluxa.dll.
    static const char* defaultFileName();

    MexFunctionPtr entry() const { return entry_; }
    const std::filesystem::path& path() const { return path_; }
    // The name under which the host loaded the module: the file name without its extension.
    // This is what a host record carries as modelName.
    const std::string& name() const { return name_; }

private:
    void release() noexcept;

    void* handle_ = nullptr;
    MexFunctionPtr entry_ = nullptr;
    std::filesystem::path path_;
    std::string name_;
};

}  // namespace ombreluxa::host
