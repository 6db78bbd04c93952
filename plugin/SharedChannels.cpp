#include "plugin/SharedChannels.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>

namespace velmorra {

namespace {

struct Entry {
    float rate = 0.0f;
    float spread = 0.0f;
    std::weak_ptr<const AmpChannel> channel;
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A fixed number of rates in use at once, so that the cache itself never
// allocates; beyond it an instance simply keeps its channel to itself.
struct Cache {
    std::mutex lock;
    std::array<Entry, 16> entries;

    // With the lock held.
    std::shared_ptr<const AmpChannel> find(float rate, float spread)
    {
        for (Entry& entry : entries) {
            if (sameBits(entry.rate, rate) && sameBits(entry.spread, spread)) {
                if (std::shared_ptr<const AmpChannel> channel = entry.channel.lock()) {
                    return channel;
                }
            }
        }
        return nullptr;
    }
};

// Never destroyed: a host may clean up instances from its own exit handlers,
// after this library's static objects would be gone. Once the last instance is
// gone it holds no memory, so not destroying it leaks nothing.
Cache& cache()
{
    alignas(Cache) static std::byte storage[sizeof(Cache)];
    static Cache* const instance = ::new (static_cast<void*>(storage)) Cache();
    return *instance;
}

}  // namespace

std::shared_ptr<const AmpChannel> sharedBuiltChannel(float rate, float spread)
{
    Cache& c = cache();
    {
        const std::lock_guard<std::mutex> hold(c.lock);
        if (std::shared_ptr<const AmpChannel> shared = c.find(rate, spread)) {
            return shared;
        }
    }
    // Built without the lock: instances at other rates need not wait. Two
    // instances that start at a new rate at once may both build; the first to
    // come back shares its channel, the other uses that one.
    auto built = std::make_shared<AmpChannel>();
    built->build(ChannelSide::left, rate, spread);

    const std::lock_guard<std::mutex> hold(c.lock);
    if (std::shared_ptr<const AmpChannel> shared = c.find(rate, spread)) {
        return shared;
    }
    for (Entry& entry : c.entries) {
        if (entry.channel.expired()) {
            entry = {rate, spread, built};
            break;
        }
    }
    return built;
}

void forgetReleasedChannels()
{
    Cache& c = cache();
    const std::lock_guard<std::mutex> hold(c.lock);
    for (Entry& entry : c.entries) {
        if (entry.channel.expired()) {
            entry = Entry{};
        }
    }
}

}  // namespace velmorra
