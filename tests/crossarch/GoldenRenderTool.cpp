// Writes the golden render's raw samples to a file, or renders it again and
// compares it with such a file bit for bit, naming the first sample that
// differs. The cross build runs the native binary's `write` and its own
// `compare` under emulation, so a difference between the two processors shows
// up with its place in the render.
//
//   velmorra_golden_render write FILE [OVERSAMPLING]
//   velmorra_golden_render compare FILE [OVERSAMPLING]
//
// OVERSAMPLING (1, 2 or 4, default 1) renders it at that factor.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestHost.hpp"

namespace {

using velmorra::test::goldenRenderFrames;

std::uint32_t bitsOf(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

void printHash(const char* what, const std::vector<float>& render)
{
    std::printf("%s: %zu samples, FNV-1a 0x%016" PRIx64 "\n", what, render.size(),
                velmorra::test::fnv1a(render.data(), render.size() * sizeof(float)));
}

int write(const char* path, const std::vector<float>& render)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(render.data()),
               static_cast<std::streamsize>(render.size() * sizeof(float)));
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 2;
    }
    printHash("written", render);
    return 0;
}

int compare(const char* path, const std::vector<float>& render)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (!file.eof() && !file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 2;
    }
    std::vector<float> reference(bytes.size() / sizeof(float));
    std::memcpy(reference.data(), bytes.data(), reference.size() * sizeof(float));
    printHash("reference", reference);
    printHash("this build", render);
    if (bytes.size() != render.size() * sizeof(float)) {
        std::printf("DIFFER: reference has %zu bytes, this render %zu\n", bytes.size(),
                    render.size() * sizeof(float));
        return 1;
    }

    std::size_t differing = 0;
    std::size_t first = render.size();
    for (std::size_t i = 0; i < render.size(); ++i) {
        if (bitsOf(render[i]) != bitsOf(reference[i])) {
            if (differing == 0) {
                first = i;
            }
            ++differing;
        }
    }
    if (differing == 0) {
        std::printf("identical\n");
        return 0;
    }
    static const char* const runs[] = {"cabinet 0 spread 0", "cabinet 0 spread 1", "cabinet 1 spread 0",
                                       "cabinet 1 spread 1"};
    const std::size_t run = first / (2 * goldenRenderFrames);
    const std::size_t channel = first / goldenRenderFrames % 2;
    const std::size_t frame = first % goldenRenderFrames;
    std::printf("DIFFER: %zu of %zu samples; first in %s, %s output, frame %zu: "
                "reference %.9g (0x%08" PRIx32 "), this build %.9g (0x%08" PRIx32 ")\n",
                differing, render.size(), runs[run], channel == 0 ? "left" : "right", frame,
                static_cast<double>(reference[first]), bitsOf(reference[first]),
                static_cast<double>(render[first]), bitsOf(render[first]));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 || argc == 4 ? argv[1] : "";
    if (mode != "write" && mode != "compare") {
        std::fprintf(stderr, "usage: %s write|compare FILE [OVERSAMPLING]\n", argv[0]);
        return 2;
    }
    const float oversampling = argc == 4 ? std::stof(argv[3]) : 1.0f;
    const std::vector<float> render = velmorra::test::goldenRender(oversampling);
    return mode == "write" ? write(argv[2], render) : compare(argv[2], render);
}
