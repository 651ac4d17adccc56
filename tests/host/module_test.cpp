// Loading a module as a host does, and the loader's errors.
#include <cstdlib>
#include <filesystem>

#include "tests/host/fixture.h"

namespace ombreluxa::host::testing {
namespace {

std::string loadError(const std::filesystem::path& path)
{
    try {
        Module m(path);
    } catch (const HostError& e) {
        return e.what();
    }
    return {};
}

TEST(ModuleLoading, DefaultPathFollowsTheEnvironment)
{
    const char* env = std::getenv("OMBRELUXA_MODULE");
    ASSERT_NE(env, nullptr) << "ctest sets OMBRELUXA_MODULE";
    EXPECT_EQ(Module::defaultPath(), std::filesystem::path(env));
    EXPECT_EQ(module().path().filename(), Module::defaultFileName());
    EXPECT_NE(module().entry(), nullptr);
}

TEST(ModuleLoading, MissingFileOrEntryPointIsAHostError)
{
    const auto dir = module().path().parent_path();
    const auto missing = dir / "no-such-module.mexa64";
    EXPECT_EQ(loadError(missing), "cannot load module " + missing.string() + ": no such file");
    // the array runtime beside the module is a library without mexFunction
#if defined(_WIN32)
    const auto runtime = dir / "libmx.dll";
#else
    const auto runtime = dir / "libmx.so";
#endif
    ASSERT_TRUE(std::filesystem::exists(runtime));
    EXPECT_EQ(loadError(runtime), "module " + runtime.string() + " has no entry point mexFunction");
}

}  // namespace
}  // namespace ombreluxa::host::testing
