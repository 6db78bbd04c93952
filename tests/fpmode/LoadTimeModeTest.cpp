// Runs in a process of its own: loading the library is observable only once.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "FloatingPointModeCases.hpp"
#include "LoadedPlugin.hpp"
#include "plugin/FloatingPointMode.hpp"

namespace velmorra {
namespace {

// A caller register that differs from the load-time value in every field the
// processor lets a program set without enabling a trap: loading must replace
// the whole register, not merge flush-to-zero into it.
#if defined(__aarch64__)
constexpr std::uint64_t foreignMode = 0x06C00000;   // AHP, DN, round towards zero
constexpr std::uint64_t statusBits = 0;             // FPCR holds no status
#else
constexpr std::uint64_t foreignMode = 0x7F80;       // round towards zero, no FTZ/DAZ
constexpr std::uint64_t statusBits = 0x3F;          // MXCSR's sticky exception flags
#endif

TEST(LoadTimeMode, LoadingThreadGetsTheWholeRegisterReplacedAndOtherThreadsKeepTheirs)
{
    const test::ModeOverride mainThreadMode(foreignMode);

    std::uint64_t beforeLoad = 0;
    std::uint64_t afterLoad = 0;
    test::LoadedPlugin plugin;
    std::thread loader([&] {
        writeFloatingPointMode(foreignMode);
        beforeLoad = readFloatingPointMode();
        plugin = test::LoadedPlugin::open();
        afterLoad = readFloatingPointMode();
    });
    loader.join();

    ASSERT_NE(plugin.library, nullptr) << plugin.error;
    ASSERT_EQ(test::hex(beforeLoad), test::hex(foreignMode)) << "processor does not hold the caller's mode";
    // On x86-64 the static initialisers may raise status flags after the mode is
    // set; the control fields must be exactly the load-time value.
    EXPECT_EQ(test::hex(afterLoad & ~statusBits), test::hex(loadTimeMode));
    EXPECT_EQ(test::hex(readFloatingPointMode()), test::hex(foreignMode));  // this thread did not load it
}

}  // namespace
}  // namespace velmorra
