#pragma once

// A table's values and running integrals as plain vectors, for comparing whole
// tables in the tests.

#include <cstdint>
#include <vector>

#include "blocks/LookupTable.hpp"

namespace velmorra::test {

inline std::vector<double> valuesOf(const LookupTable& table)
{
    std::vector<double> values;
    for (std::uint64_t i = 0; i < table.count; ++i) {
        values.push_back(table.valueAt(i));
    }
    return values;
}

inline std::vector<double> integralsOf(const LookupTable& table)
{
    std::vector<double> integrals;
    for (std::uint64_t i = 0; i < table.count; ++i) {
        integrals.push_back(table.integralAt(i));
    }
    return integrals;
}

}  // namespace velmorra::test
