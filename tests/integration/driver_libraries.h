// The two driver libraries under test, for tests that run the same case on both.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "qmx/host_interface.h"

namespace qmx::test {

struct DriverLibrary {
    const char* name;
    const char* path;
    const char* variant;  // "bond" / "std"
};

inline const DriverLibrary kDriverLibraries[] = {
    {"QmxBond", QMX_BOND_LIBRARY, "bond"},
    {"QmxStd", QMX_STD_LIBRARY, "std"},
};

inline void PrintTo(const DriverLibrary& library, std::ostream* os) { *os << library.name; }

inline std::string libraryName(const ::testing::TestParamInfo<DriverLibrary>& info) { return info.param.name; }

}  // namespace qmx::test
