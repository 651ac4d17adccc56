// The instruction sets the kernel tests run every path on: each one this machine has, from the
// baseline up to the widest that filterIsaSupported() reports.
#ifndef OMBRELUXA_TESTS_KERNEL_ISAS_H
#define OMBRELUXA_TESTS_KERNEL_ISAS_H

#include <vector>

#include "block/dfilter.h"

namespace ombreluxa::test {

inline std::vector<FilterIsa> isasOfThisMachine()
{
    std::vector<FilterIsa> isas;
    for (int i = filterIsaScalar; i <= filterIsaSupported(); ++i) isas.push_back(static_cast<FilterIsa>(i));
    return isas;
}

}  // namespace ombreluxa::test

#endif
