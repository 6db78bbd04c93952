// The impulse-response file as a host sets it: patch messages on the atom
// ports, the load on the worker, the state with mapped paths.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestAudioFiles.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

bool logged(const HostServices& services, const std::string& kind, const std::string& words)
{
    return std::any_of(services.log.begin(), services.log.end(), [&](const std::string& line) {
        return line.rfind(kind + ": ", 0) == 0 && line.find(words) != std::string::npos;
    });
}

class FileParameter : public ::testing::Test {
protected:
    FileParameter()
    {
        writeAudioFile(folder / "a.wav", {voicingImpulseResponse(0, 48000.0f, 2048)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        writeAudioFile(folder / "b.flac", {voicingImpulseResponse(1, 44100.0f, 1500), voicingImpulseResponse(0, 44100.0f, 1500)},
                       44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        host.services.sessionFolder = folder / "";
        host.services.sessionFolder.pop_back();
        host.activate();
    }

    // Sets the file as a host does and runs the block that takes the message,
    // with the worker after it.
    void set(const std::string& path)
    {
        host.services.queuePatchSet(path);
        host.run(64);
    }

    const CabinetFile* current() const { return host.instance().impulseResponse.file(); }

    TemporaryFolder folder;
    TestHost host;
};

TEST_F(FileParameter, PatchSetLoadsAndNotifyTellsTheHost)
{
    EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);
    set(folder / "a.wav");
    ASSERT_NE(host.instance().impulseResponse.cabinet(), nullptr);
    EXPECT_EQ(current()->path, folder / "a.wav");
    EXPECT_TRUE(logged(host.services, "Note", "a.wav"));
    // The response is installed after the block; the next block says so once.
    host.run(64);
    host.run(64);
    EXPECT_EQ(host.services.notified, std::vector<std::string>{folder / "a.wav"});

    // Another file replaces it; the old record goes back to the worker.
    const ImpulseResponseCabinet* first = host.instance().impulseResponse.cabinet();
    set(folder / "b.flac");
    EXPECT_NE(host.instance().impulseResponse.cabinet(), first);
    EXPECT_EQ(current()->path, folder / "b.flac");
    host.run(64);
    EXPECT_EQ(host.services.notified.back(), folder / "b.flac");
    EXPECT_EQ(host.services.pendingWork(), 0u);

    // An empty path clears the file.
    set("");
    EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);
    host.run(64);
    EXPECT_EQ(host.services.notified.back(), "");
}

TEST_F(FileParameter, PatchGetIsAnsweredOnNotify)
{
    for (bool everything : {false, true}) {
        host.services.notified.clear();
        host.services.queuePatchGet(everything);
        host.run(16);
        EXPECT_EQ(host.services.notified, std::vector<std::string>{""}) << everything;
    }
    set(folder / "a.wav");
    host.run(16);
    host.services.notified.clear();
    host.services.queuePatchGet();
    host.run(16);
    EXPECT_EQ(host.services.notified, std::vector<std::string>{folder / "a.wav"});

    // Without room on the notify port the answer waits for a block with room.
    host.services.notified.clear();
    host.services.queuePatchGet();
    host.services.prepareNotify(64);
    descriptor().run(host.handle(), 16);
    host.services.afterBlock();
    EXPECT_TRUE(host.services.notified.empty());
    host.run(16);
    EXPECT_EQ(host.services.notified, std::vector<std::string>{folder / "a.wav"});
}

TEST_F(FileParameter, BadFilesLeaveTheCurrentOneAndAreLogged)
{
    set(folder / "a.wav");
    const CabinetFile* good = current();
    ASSERT_NE(good, nullptr);
    host.run(16);  // its notification
    writeBytes(folder / "text.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
    writeBytes(folder / "empty.wav", {});
    std::vector<char> truncated = fileBytes(folder / "a.wav");
    truncated.resize(30);
    writeBytes(folder / "truncated.wav", truncated);
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);
    for (const std::string name : {"missing.wav", "", "text.wav", "empty.wav", "truncated.wav", "fifo.wav"}) {
        const std::string path = name.empty() ? folder / "" : folder / name;  // "" names the folder itself
        host.services.log.clear();
        host.services.notified.clear();
        set(path);
        host.run(16);
        EXPECT_EQ(current(), good) << name;
        EXPECT_TRUE(host.services.notified.empty()) << name;
        EXPECT_TRUE(logged(host.services, "Error", "not loaded")) << name;
        EXPECT_EQ(host.save().begin()->second.bytes.data(), std::string("a.wav")) << name;
    }
}

TEST_F(FileParameter, StateSavesTheMappedPathAndRestoreLoadsIt)
{
    set(folder / "b.flac");
    const SavedState saved = host.save();
    ASSERT_EQ(saved.size(), 1u);
    const SavedValue& value = saved.begin()->second;
    EXPECT_EQ(std::string(value.bytes.data()), "b.flac");  // relative to the session
    EXPECT_EQ(value.type, host.services.map(LV2_ATOM__Path));
    EXPECT_EQ(value.flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    EXPECT_EQ(host.services.pathsFreed, host.services.pathsMapped);

    // Another instance of the same session, already playing a file of its own.
    TestHost other;
    other.services.sessionFolder = host.services.sessionFolder;
    other.activate();
    other.services.queuePatchSet(folder / "a.wav");
    other.run(16);
    other.restore(saved);
    other.run(16);  // the restored file is taken at the next block
    ASSERT_NE(other.instance().impulseResponse.cabinet(), nullptr);
    EXPECT_EQ(other.instance().impulseResponse.file()->path, folder / "b.flac");
    EXPECT_EQ(other.services.notified.back(), folder / "b.flac");
    EXPECT_EQ(other.save().begin()->second.bytes, value.bytes);

    // A state without the file clears it.
    other.restore({});
    other.run(16);
    EXPECT_EQ(other.instance().impulseResponse.cabinet(), nullptr);
    EXPECT_TRUE(other.save().empty());
}

TEST_F(FileParameter, FileMissingAtRestoreKeepsItsPathAndPlaysNone)
{
    const std::string name = "moved away.wav";
    const SavedState saved = host.services.stateNaming(name);
    set(folder / "a.wav");
    host.restore(saved);
    EXPECT_TRUE(logged(host.services, "Error", "moved away.wav"));
    EXPECT_EQ(host.save(), saved);  // saving again loses nothing, before run took it too
    host.run(16);
    EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);
    EXPECT_EQ(host.services.notified.back(), folder / name);
}

// A host may clean up with a worker response still queued (its audio stopped
// before it delivered it): the file in it is freed with the instance, as one
// delivered is (the leak check of the sanitizer build sees one that is lost).
TEST(FileParameterAtCleanup, AFileInAResponseNeverDeliveredIsFreedToo)
{
    TemporaryFolder folder;
    writeAudioFile(folder / "a.wav", {voicingImpulseResponse(0, 48000.0f, 512)}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (const bool delivered : {false, true}) {
        TestHost host;
        host.activate();
        host.services.queuePatchSet(folder / "a.wav");
        host.services.prepareNotify();
        descriptor().run(host.handle(), 64);
        host.services.afterBlock();
        EXPECT_EQ(host.services.runRequests(host.handle(), host.worker()), 1u);
        if (delivered) {
            // Delivered, then replaced: the worker frees it while the newer
            // file's response waits undelivered.
            host.services.deliverResponses(host.handle(), host.worker());
            ASSERT_NE(host.instance().impulseResponse.cabinet(), nullptr);
            host.services.queuePatchSet("");
            host.run(64);
            EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);
            host.services.queuePatchSet(folder / "a.wav");
            host.services.prepareNotify();
            descriptor().run(host.handle(), 64);
            host.services.afterBlock();
            EXPECT_EQ(host.services.runRequests(host.handle(), host.worker()), 2u);  // the old one freed, a.wav read
        }
    }
}

TEST(FileParameterWithoutWorker, PatchSetIsIgnoredAndRestoreStillLoads)
{
    TemporaryFolder folder;
    writeAudioFile(folder / "a.wav", {voicingImpulseResponse(0, 48000.0f, 512)}, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    TestHost host(48000.0, 8192, Offered{true, false, true});
    EXPECT_TRUE(logged(host.services, "Warning", "no worker"));
    host.activate();
    host.services.queuePatchSet(folder / "a.wav");
    host.run(16);
    EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);

    host.restore(host.services.stateNaming(folder / "a.wav", 0));
    host.run(16);
    EXPECT_NE(host.instance().impulseResponse.cabinet(), nullptr);
    // Without a worker the file it replaces comes back to restore to be freed
    // (the leak check of the sanitizer build sees any that is lost).
    host.restore({});
    host.run(16);
    EXPECT_EQ(host.instance().impulseResponse.cabinet(), nullptr);
    host.restore(host.services.stateNaming(folder / "a.wav", 0));
    host.run(16);
    EXPECT_NE(host.instance().impulseResponse.cabinet(), nullptr);

    TestHost bare(48000.0, 8192, Offered{false, false, false});
    bare.activate();
    bare.run(16);  // no map: the atom ports are left alone
    EXPECT_TRUE(bare.services.log.empty());
}

}  // namespace
}  // namespace velmorra::test
