// JackPlayRecord: plays a file into JACK, or records JACK ports from the frame
// on which a signal arrives, so that a host's output can be compared frame by
// frame with an offline render of exactly the input it was given.
//
//   JackPlayRecord play CLIENT CHANNELS INPUT
//       The client CLIENT with outputs out_1 .. out_CHANNELS, silent until a
//       line "start" arrives on the standard input, then plays INPUT (raw
//       interleaved 32-bit floats) once and exits.
//   JackPlayRecord record CLIENT CHANNELS FRAMES OUTPUT
//       The client CLIENT with inputs in_1 .. in_CHANNELS. From the first frame
//       on which in_1 is not zero, it records FRAMES frames of every input into
//       OUTPUT (raw interleaved 32-bit floats) and exits.
//
// Both print "ready" once the client is active, then the sample rate, the cycle
// length and the xruns the server reported when they are done; they exit with
// 0 when done, 1 on any failure.
//
// The player and the recorder are separate processes. The recorder starts on
// the signal itself: connect in_1 to the player, the other inputs to the host's
// outputs, and the recording begins with the input's first sound and the host's
// answer to it, whatever cycle JACK runs the host in. (One client playing into
// a host and recording it would make a loop, which JACK breaks with a cycle of
// delay; two clients of one process were seen to stall the recorder.)

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Session {
    std::vector<jack_port_t*> ports;
    std::vector<float> samples;  // interleaved, ports.size() channels: played or recorded
    std::size_t frames = 0;      // frames in samples
    std::size_t position = 0;    // frames played or recorded so far
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    std::atomic<int> xruns{0};
};

int play(jack_nframes_t frames, void* arg)
{
    Session& s = *static_cast<Session*>(arg);
    const bool playing = s.armed.load(std::memory_order_acquire);
    for (std::size_t c = 0; c < s.ports.size(); ++c) {
        auto* out = static_cast<float*>(jack_port_get_buffer(s.ports[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const std::size_t frame = s.position + i;
            out[i] = playing && frame < s.frames ? s.samples[frame * s.ports.size() + c] : 0.0f;
        }
    }
    if (playing) {
        s.position += frames;
        if (s.position >= s.frames) {
            s.done.store(true, std::memory_order_release);
        }
    }
    return 0;
}

int record(jack_nframes_t frames, void* arg)
{
    Session& s = *static_cast<Session*>(arg);
    if (s.done.load(std::memory_order_relaxed)) {
        return 0;
    }
    jack_nframes_t first = 0;
    if (s.position == 0) {
        const auto* trigger = static_cast<const float*>(jack_port_get_buffer(s.ports[0], frames));
        while (first < frames && trigger[first] == 0.0f) {
            ++first;
        }
    }
    const std::size_t n = std::min<std::size_t>(frames - first, s.frames - s.position);
    for (std::size_t c = 0; c < s.ports.size(); ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(s.ports[c], frames));
        for (std::size_t i = 0; i < n; ++i) {
            s.samples[(s.position + i) * s.ports.size() + c] = in[first + i];
        }
    }
    s.position += n;
    if (s.position >= s.frames) {
        s.done.store(true, std::memory_order_release);
    }
    return 0;
}

int countXrun(void* arg)
{
    static_cast<Session*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "JackPlayRecord: %s\n", message.c_str());
    std::exit(1);
}

std::vector<float> readFloats(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file || bytes.empty() || bytes.size() % sizeof(float) != 0) {
        fail(std::string("cannot read 32-bit floats from ") + path);
    }
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool playing = mode == "play" && argc == 5;
    if (!playing && !(mode == "record" && argc == 6)) {
        std::fprintf(stderr, "usage: JackPlayRecord play CLIENT CHANNELS INPUT\n"
                             "       JackPlayRecord record CLIENT CHANNELS FRAMES OUTPUT\n");
        return 2;
    }
    const std::size_t channels = std::strtoul(argv[3], nullptr, 10);
    if (channels == 0) {
        fail("CHANNELS must be positive");
    }
    Session s;
    if (playing) {
        s.samples = readFloats(argv[4]);
        if (s.samples.size() % channels != 0) {
            fail(std::string(argv[4]) + " does not hold whole frames");
        }
        s.frames = s.samples.size() / channels;
    } else {
        s.frames = std::strtoul(argv[4], nullptr, 10);
        if (s.frames == 0) {
            fail("FRAMES must be positive");
        }
        s.samples.assign(s.frames * channels, 0.0f);
    }

    jack_status_t status{};
    jack_client_t* client = jack_client_open(argv[2], JackNoStartServer, &status);
    if (client == nullptr) {
        fail("cannot open a JACK client (status " + std::to_string(status) + ")");
    }
    for (std::size_t c = 1; c <= channels; ++c) {
        const std::string name = (playing ? "out_" : "in_") + std::to_string(c);
        s.ports.push_back(jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             playing ? JackPortIsOutput : JackPortIsInput, 0));
        if (s.ports.back() == nullptr) {
            fail("cannot register the ports");
        }
    }
    jack_set_process_callback(client, playing ? play : record, &s);
    jack_set_xrun_callback(client, countXrun, &s);
    if (jack_activate(client) != 0) {
        fail("cannot activate the client");
    }
    std::cout << "ready" << std::endl;

    if (playing) {
        std::string line;
        while (std::getline(std::cin, line) && line != "start") {
        }
        if (line != "start") {
            fail("standard input ended before \"start\"");
        }
        s.armed.store(true, std::memory_order_release);
    }
    // The player's time, and as long again for the recorder's signal to come.
    const double seconds = static_cast<double>(s.frames) / jack_get_sample_rate(client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(20.0 + 2.0 * seconds);
    while (!s.done.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            fail("not done in time: " + std::to_string(s.position) + " of " + std::to_string(s.frames) +
                 " frames, " + std::to_string(s.xruns.load()) + " xruns");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << argv[2] << ": rate " << jack_get_sample_rate(client) << ", cycle " << jack_get_buffer_size(client)
              << " frames, xruns " << s.xruns.load() << std::endl;
    jack_deactivate(client);
    jack_client_close(client);

    if (!playing) {
        std::ofstream out(argv[5], std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.samples.data()),
                  static_cast<std::streamsize>(s.samples.size() * sizeof(float)));
        if (!out) {
            fail(std::string("cannot write ") + argv[5]);
        }
    }
    return 0;
}
