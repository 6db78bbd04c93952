#pragma once

#include "tubes/PowerStage.hpp"
#include "tubes/PowerStageParams.hpp"

namespace velmorra::test {

// The built-in power stage designed and prepared for 48000 Hz, built once per
// test program; tests copy it before they process anything.
inline const PowerStage& preparedPowerStage48k()
{
    static const PowerStage stage = [] {
        PowerStage s;
        s.design(defaultPowerStageParams);
        s.prepare(48000.0f);
        return s;
    }();
    return stage;
}

}  // namespace velmorra::test
