#pragma once

#include <lv2/urid/urid.h>

namespace velmorra {

// The URI of the impulse-response file parameter, as the bundle declares it.
inline constexpr const char* impulseResponseParameterUri = VELMORRA_URI "#impulse_response";

// The URIDs the plug-in reads and writes, mapped once at instantiation; all
// zero without the host's urid:map.
struct Urids {
    LV2_URID atomPath = 0;
    LV2_URID atomSequence = 0;
    LV2_URID atomObject = 0;
    LV2_URID atomUrid = 0;
    LV2_URID patchSet = 0;
    LV2_URID patchGet = 0;
    LV2_URID patchProperty = 0;
    LV2_URID patchValue = 0;
    LV2_URID impulseResponse = 0;
    // The worker's messages between `run` and the worker thread.
    LV2_URID loadedCabinet = 0;
    LV2_URID retiredCabinets = 0;

    explicit operator bool() const { return atomPath != 0; }
};

Urids mapUrids(const LV2_URID_Map& map);

}  // namespace velmorra
