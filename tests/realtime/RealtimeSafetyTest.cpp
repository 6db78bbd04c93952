// The audio-thread callbacks never allocate or free: connect_port, activate, run
// and deactivate are called with every allocation function trapped, over blocks
// that change every control, close the silence gate and reopen it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AllocationTrap.hpp"
#include "TestAudioFiles.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

// Keeps the compiler from eliding an allocation whose result is never used.
void escape(void* p)
{
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// The trap itself must see every way into the heap, or the test below proves nothing.
TEST(AllocationTrap, SeesEveryAllocationFunction)
{
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"malloc/free", [] { void* p = std::malloc(24); escape(p); std::free(p); }},
        {"calloc/free", [] { void* p = std::calloc(3, 8); escape(p); std::free(p); }},
        {"realloc/free", [] { void* p = std::realloc(nullptr, 8); escape(p); std::free(p); }},
        {"aligned_alloc/free", [] { void* p = std::aligned_alloc(64, 128); escape(p); std::free(p); }},
        {"posix_memalign/free", [] { void* p = nullptr; EXPECT_EQ(posix_memalign(&p, 64, 128), 0); escape(p); std::free(p); }},
        {"new/delete", [] { int* p = new int(1); escape(p); delete p; }},
        {"new[]/delete[]", [] { int* p = new int[7]; escape(p); delete[] p; }},
        {"nothrow new/delete", [] { int* p = new (std::nothrow) int(2); escape(p); delete p; }},
        {"aligned new/delete", [] { struct alignas(128) Wide { char c[128]; }; Wide* p = new Wide; escape(p); delete p; }},
        {"aligned new[]/delete[]", [] { struct alignas(128) Wide { char c[128]; }; Wide* p = new Wide[2]; escape(p); delete[] p; }},
        {"vector growth", [] { std::vector<double> v; v.push_back(1.0); escape(v.data()); }},
        {"shared_ptr", [] { auto p = std::make_shared<double>(3.0); escape(p.get()); }},
    };
    for (const auto& [name, call] : calls) {
        AllocationCounts seen;
        {
            const ArmedAllocationTrap trap;
            call();
            seen = trap.counts();
        }
        EXPECT_GE(seen.allocations, 1u) << name;
        EXPECT_GE(seen.releases, 1u) << name;
    }
}

class AudioThreadCallbacks : public ::testing::Test {
protected:
    // Runs `call` with the trap armed and records what it allocated or freed.
    void expectNoHeap(const std::string& what, const std::function<void()>& call)
    {
        AllocationCounts seen;
        {
            const ArmedAllocationTrap trap;
            call();
            seen = trap.counts();
        }
        EXPECT_EQ(seen.allocations, 0u) << what << " allocated";
        EXPECT_EQ(seen.releases, 0u) << what << " freed";
    }

    void runBlock(const std::string& what, std::uint32_t frames)
    {
        expectNoHeap(what, [&] { host.run(frames); });
    }

    void fillSound(std::size_t frames, float peak)
    {
        for (std::size_t i = 0; i < frames; ++i, ++phase) {
            host.in[0][i] = peak * std::sin(0.031f * static_cast<float>(phase));
            host.in[1][i] = peak * std::sin(0.017f * static_cast<float>(phase) + 1.0f);
        }
    }

    void fillSilence(std::size_t frames)
    {
        std::fill_n(host.in[0].begin(), frames, 0.0f);
        std::fill_n(host.in[1].begin(), frames, 0.0f);
    }

    TestHost host{48000.0, 4096};
    std::size_t phase = 0;
};

TEST_F(AudioThreadCallbacks, NeverTouchTheHeap)
{
    const LV2_Descriptor& d = descriptor();
    PluginInstance& p = host.instance();

    expectNoHeap("connect_port", [&] { host.connectAll(); });
    expectNoHeap("activate", [&] { host.activate(); });

    for (std::uint32_t frames : {1u, 2u, 3u, 64u, 4095u, 4096u, 0u}) {
        fillSound(frames, 0.7f);
        runBlock("run of " + std::to_string(frames) + " frames", frames);
    }

    // Every control change: level glides, cabinet voicings and spread redesign
    // the cascades (a voicing change also clears them).
    struct ControlMove {
        float level, cabinet, spread;
    };
    const ControlMove moves[] = {
        {-12.0f, 0.0f, 1.0f}, {12.0f, 1.0f, 1.0f}, {12.0f, 1.0f, 0.0f}, {-30.0f, 0.0f, 2.0f},
        {5.0f, 0.6f, 0.37f},  {-100.0f, 9.0f, -4.0f}, {NAN, NAN, NAN},  {0.0f, 0.0f, 1.0f},
    };
    for (const ControlMove& move : moves) {
        host.level = move.level;
        host.cabinet = move.cabinet;
        host.spread = move.spread;
        fillSound(256, 0.3f);
        runBlock("run with level " + std::to_string(move.level) + ", cabinet " + std::to_string(move.cabinet)
                     + ", spread " + std::to_string(move.spread),
                 256);
    }
    EXPECT_EQ(p.amp.channels[0].cabinetIndex, 0);
    EXPECT_EQ(p.amp.channels[1].spread, 1.0f);

    // Oversampling factors while playing: each change fades between the two
    // paths; most land during the previous one's fade (256 frames of 960),
    // which turns round or waits; 3 takes the nearest offered factor.
    for (float factor : {2.0f, 4.0f, 1.0f, 4.0f, 2.0f, 3.0f, 1.0f, 2.0f}) {
        host.oversampling = factor;
        fillSound(256, 0.7f);
        runBlock("run with oversampling " + std::to_string(factor), 256);
    }
    for (int block = 0; block < 8; ++block) {
        fillSound(256, 0.7f);
        runBlock("run oversampled", 256);
    }
    EXPECT_EQ(p.amp.oversampling.factor, 2);
    EXPECT_FALSE(p.amp.oversampling.fade.running());

    // Silence until the gate closes, then controls moved while it is closed.
    fillSilence(4096);
    for (int block = 0; block < 100 && !p.amp.gate.closed; ++block) {
        runBlock("silent run", 4096);
    }
    ASSERT_TRUE(p.amp.gate.closed) << "the silence gate never closed";
    host.cabinet = 1.0f;
    host.spread = 1.5f;
    host.level = -6.0f;
    host.oversampling = 4.0f;
    runBlock("run with a closed gate and new controls", 4096);
    EXPECT_EQ(p.amp.oversampling.factor, 4);
    EXPECT_TRUE(p.amp.gate.closed);
    EXPECT_EQ(p.amp.channels[1].cabinetIndex, 1);

    // Reopened by a loud sample in the middle of a block.
    fillSilence(512);
    host.in[1][300] = 0.5f;
    runBlock("run that reopens the gate", 512);
    EXPECT_FALSE(p.amp.gate.closed);

    // In place, then an unconnected output, then reconnected.
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    expectNoHeap("connect_port in place", [&] {
        d.connect_port(host.handle(), port::inputLeft, left.data());
        d.connect_port(host.handle(), port::outputLeft, left.data());
        d.connect_port(host.handle(), port::inputRight, right.data());
        d.connect_port(host.handle(), port::outputRight, right.data());
    });
    runBlock("run in place", 512);
    expectNoHeap("connect_port of a null buffer", [&] { d.connect_port(host.handle(), port::outputRight, nullptr); });
    runBlock("run with an unconnected output", 512);

    expectNoHeap("deactivate", [&] { d.deactivate(host.handle()); });
    expectNoHeap("connect_port again", [&] { host.connectAll(); });
    expectNoHeap("activate again", [&] { host.activate(); });
    fillSound(1024, 1.0f);
    runBlock("run after reactivation", 1024);
    expectNoHeap("deactivate again", [&] { d.deactivate(host.handle()); });
}

// Setting, replacing and asking for the impulse-response file while it plays:
// the blocks that schedule a load, take the loaded file from the worker's
// response, convolve with it and with the old one fading out under it, and
// hand the old one back to be freed after the fade allocate and free nothing;
// the worker does it.
TEST_F(AudioThreadCallbacks, FileChangesLeaveTheHeapToTheWorker)
{
    TemporaryFolder folder;
    for (const char* name : {"a.wav", "b.wav"}) {
        writeAudioFile(folder / name, {voicingImpulseResponse(0, 48000.0f, 4096)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    const LV2_Descriptor& d = descriptor();
    HostServices& services = host.services;
    host.cabinet = 3.0f;  // the file plays as it comes and goes
    host.activate();
    const auto audioThread = [&](const std::string& what) {
        services.prepareNotify();
        expectNoHeap(what, [&] {
            services.deliverResponses(host.handle(), host.worker());
            fillSound(256, 0.5f);
            d.run(host.handle(), 256);
        });
        services.afterBlock();
    };
    for (const char* name : {"a.wav", "b.wav"}) {
        services.queuePatchSet(folder / name);
        audioThread(std::string("run with patch:Set of ") + name);
        EXPECT_EQ(services.runRequests(host.handle(), host.worker()), 1u);  // the load
        audioThread(std::string("response and run with ") + name);
        EXPECT_EQ(host.instance().impulseResponse.file()->path, folder / name);
        EXPECT_EQ(services.notified.back(), folder / name);
    }
    // b.wav waits for the end of the fade from none to a.wav (20 ms, 960
    // frames), then a.wav fades out under it as long, and is freed after.
    EXPECT_EQ(services.runRequests(host.handle(), host.worker()), 0u);
    for (int block = 0; block < 8; ++block) {
        audioThread("run while a.wav fades out");
    }
    EXPECT_EQ(services.runRequests(host.handle(), host.worker()), 1u);  // a.wav freed
    services.queuePatchGet();
    audioThread("run with patch:Get");
    EXPECT_EQ(services.notified.size(), 3u);
}

// A state restored on another thread while a file plays: the blocks that take
// the restored file, fade the old one out under it and hand the old one back
// allocate and free nothing. The worker frees it where there is one; without
// one the next restore does.
TEST_F(AudioThreadCallbacks, RestoredFilesLeaveTheHeapToOtherThreads)
{
    TemporaryFolder folder;
    for (const char* name : {"a.wav", "b.wav"}) {
        writeAudioFile(folder / name, {voicingImpulseResponse(0, 48000.0f, 4096)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    for (const bool worker : {true, false}) {
        TestHost player(48000.0, 4096, Offered{true, worker, true});
        HostServices& services = player.services;
        const auto audioThread = [&](const std::string& what) {
            services.prepareNotify();
            expectNoHeap(what + (worker ? "" : " without a worker"), [&] {
                services.deliverResponses(player.handle(), player.worker());
                for (std::size_t i = 0; i < 256; ++i, ++phase) {
                    player.in[0][i] = 0.5f * std::sin(0.031f * static_cast<float>(phase));
                    player.in[1][i] = player.in[0][i];
                }
                descriptor().run(player.handle(), 256);
            });
            services.afterBlock();
        };
        player.cabinet = 3.0f;
        player.restore(services.stateNaming(folder / "a.wav"));
        player.activate();
        audioThread("run taking a.wav restored before activation");
        for (const char* name : {"b.wav", "a.wav"}) {
            player.restore(services.stateNaming(folder / name));
            for (int block = 0; block < 8; ++block) {
                audioThread(std::string("run taking ") + name + " restored while playing");
            }
            EXPECT_EQ(player.instance().impulseResponse.file()->path, folder / name) << worker;
            EXPECT_EQ(services.notified.back(), folder / name) << worker;
            // The one it replaced, once faded out, freed by the worker.
            EXPECT_EQ(services.runRequests(player.handle(), player.worker()), worker ? 1u : 0u) << name;
        }
    }
}

}  // namespace
}  // namespace velmorra::test
