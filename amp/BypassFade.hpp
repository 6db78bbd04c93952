#pragma once

#include "blocks/Crossfade.hpp"

namespace velmorra {

// The plug-in's own bypass: a crossfade from the amp to the dry input, then the
// input copied exactly, and a crossfade back. A change of mind during a fade
// turns it round from the mix it has reached.
struct BypassFade {
    bool enabled = true;  // where the output is or is heading: the amp (true) or the dry input
    Crossfade fade;

    friend bool operator==(const BypassFade&, const BypassFade&) = default;

    // Bypassed with the fade over: the output is the input and the amp stands still.
    bool bypassed() const { return !enabled && !fade.running(); }
    bool fading() const { return fade.running(); }
    // Bypassed or fading: the output is not the amp's alone.
    bool engaged() const { return !enabled || fade.running(); }

    // Heads for the amp (`on`) or the dry input. True when the amp stood still
    // and has to restart (from rest) under the fade that begins now.
    bool set(bool on)
    {
        if (on == enabled) {
            return false;
        }
        const bool stoodStill = bypassed();
        enabled = on;
        if (fade.running()) {
            fade.reverse();
        } else {
            fade.start();
        }
        return stoodStill;
    }

    // The amp's weight in the next sample of the fade.
    float nextAmpWeight()
    {
        const float toward = fade.next();
        return enabled ? toward : 1.0f - toward;
    }
};

}  // namespace velmorra
