// A C stream owned by a std::unique_ptr: closed when the owner goes.
#pragma once

#include <cstdio>
#include <memory>

namespace ombreluxa::cli {

struct FileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace ombreluxa::cli
