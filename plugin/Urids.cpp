/*
 * Fills a `Urids` by asking the host's map for one integer per URI, and returns it by value.
 */
#include "plugin/Urids.hpp"

#include <lv2/atom/atom.h>
#include <lv2/patch/patch.h>

namespace velmorra {

Urids mapUrids(const LV2_URID_Map& map)
{
    // LV2 requires the host's own handle back as the first argument.
    const auto id = [&](const char* uri) { return map.map(map.handle, uri); };
    Urids u;
    // `operator bool` tests this field alone, so it stands for the whole set.
    u.atomPath = id(LV2_ATOM__Path);
    u.atomSequence = id(LV2_ATOM__Sequence);
    u.atomObject = id(LV2_ATOM__Object);
    u.atomUrid = id(LV2_ATOM__URID);
    u.patchSet = id(LV2_PATCH__Set);
    u.patchGet = id(LV2_PATCH__Get);
    u.patchProperty = id(LV2_PATCH__property);
    u.patchValue = id(LV2_PATCH__value);
    u.impulseResponse = id(impulseResponseParameterUri);
    // Literal concatenation: VELMORRA_URI must remain a string-literal macro.
    u.loadedCabinet = id(VELMORRA_URI "#loadedCabinet");
    u.retiredCabinets = id(VELMORRA_URI "#retiredCabinets");
    return u;
}

}  // namespace velmorra
