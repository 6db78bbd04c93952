#pragma once

#include <memory>

#include "amp/AmpChannel.hpp"

namespace velmorra {

// Channels built once per sample rate and shared by the instances of the
// process at that rate. Building a channel solves and tabulates every tube
// curve (milliseconds); what it produces depends only on the rate, the circuit
// and the starting spread, and once built it is only read and copied. An
// instance copies the shared channel for both sides: the copies read the same
// table memory and carry their own signal state, so an instance computes the
// same bits as one that built its channels alone.
//
// The cache holds the channels weakly: a channel lives while an instance holds
// it and is freed with the last one. Thread-safe; it takes a lock, so it
// belongs in instantiate and cleanup only.

// The left channel built for `rate` with its spread at `spread`: the one the
// instances at this rate already share, or a new one. Throws std::bad_alloc
// when storage cannot be had; a failed build shares nothing.
std::shared_ptr<const AmpChannel> sharedBuiltChannel(float rate, float spread);

// Forgets the channels no instance holds any more; called after an instance
// has let go of its channel.
void forgetReleasedChannels();

}  // namespace velmorra
