// The report's CSV files (written by velmorra-report before these tests run)
// against the plug-in's actual output and against figures worked out apart from
// Velmorra's code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <utility>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

struct Csv {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    std::size_t column(const std::string& name) const
    {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << "no column " << name;
        return static_cast<std::size_t>(it - header.begin());
    }
    double number(std::size_t row, const std::string& name) const { return std::stod(rows.at(row).at(column(name))); }
    std::vector<double> numbers(const std::string& name) const
    {
        std::vector<double> values;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            values.push_back(number(i, name));
        }
        return values;
    }
};

std::vector<std::string> splitLine(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

Csv readCsv(const std::string& name)
{
    std::ifstream file(std::string(VELMORRA_REPORT_DIR) + "/" + name);
    Csv csv;
    std::string line;
    if (!std::getline(file, line)) {
        ADD_FAILURE() << "cannot read " << name << " in " << VELMORRA_REPORT_DIR;
        return csv;
    }
    csv.header = splitLine(line);
    while (std::getline(file, line)) {
        csv.rows.push_back(splitLine(line));
        EXPECT_EQ(csv.rows.back().size(), csv.header.size()) << name << ": " << line;
    }
    return csv;
}

// Operating points by "stage/quantity".
std::map<std::string, double> operatingPoints()
{
    const Csv csv = readCsv("operating-points.csv");
    std::map<std::string, double> values;
    for (const auto& row : csv.rows) {
        values[row.at(0) + "/" + row.at(1)] = std::stod(row.at(2));
    }
    return values;
}

constexpr double rate = 48000.0;

// Peak amplitude of the component at `frequency` in output[begin, begin + length):
// Hann window, Goertzel recursion.
double amplitudeAt(const std::vector<float>& output, std::size_t begin, std::size_t length, double frequency)
{
    const double omega = 2.0 * std::numbers::pi * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0;
    double s2 = 0.0;
    double windowSum = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length)));
        const double s = w * static_cast<double>(output[begin + n]) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
        windowSum += w;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

double db(double amplitude)
{
    return 20.0 * std::log10(amplitude);
}

struct Stereo {
    std::vector<float> left, right;
};

// The same sine on both inputs through a fresh instance, in 64-frame blocks.
Stereo renderSine(double frequency, double peakDbfs, float cabinet, float spread, std::size_t frames)
{
    const double amplitude = std::pow(10.0, peakDbfs / 20.0);
    std::vector<float> input(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        input[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / rate));
    }
    TestHost host(rate);
    host.cabinet = cabinet;
    host.spread = spread;
    host.activate();
    Stereo out;
    host.render(input, input, 64, out.left, out.right);
    return out;
}

TEST(Report, OperatingPointsAgreeWithAnIndependentSolve)
{
    // Koren's equations solved by plain bisection in separate python3 scripts,
    // with the circuit values of the preamp, driver and output stage
    // (tests/reference/preamp.py, grid_coupling.py and power_stage.py).
    const struct {
        const char* key;
        double expected;
    } cases[] = {
        {"preamp/rest plate current I0", 1.2947050036322574},   // mA
        {"preamp/rest plate voltage Vp0", 280.5294996367743},
        {"preamp/rest cathode voltage Vk0", 2.123316205956902},
        {"preamp/output resistance rOut", 32.225162898175036},  // kOhm
        {"preamp/input network drive scale", 23.235803667091194},
        {"interstage/high-pass corner", 141.33128935216578},    // Hz
        {"interstage/divider gain", 0.44400534035113737},
        {"driver/rest plate current Ia0", 2.4059116783988626},
        {"driver/rest plate current Ib0", 2.029049229350134},
        {"driver/rest plate voltage Va0", 252.71524237129327},
        {"driver/rest plate voltage Vb0", 247.09507706498658},
        {"driver/rest cathode voltage Vk0", 99.86201475978413},
        {"driver/rest grid-cathode voltage Vgk0", -2.084431626642028},
        {"driver/source resistance A", 12.223191269489377},
        {"driver/source resistance B", 13.433594962672036},
        {"output/rest drive A", -54.93836036066718},
        {"output/rest drive B", -55.224455779055816},
        {"output/feedback ratio", 47.0 / 867.0},
        {"output/transfer resistance", 44.721359549995796},   // sqrt(2000 * 4) / 2
    };
    const auto values = operatingPoints();
    for (const auto& c : cases) {
        ASSERT_TRUE(values.contains(c.key)) << c.key;
        // The CSV prints nine significant digits; the two solves agree far closer.
        EXPECT_NEAR(values.at(c.key), c.expected, 1e-7 * std::fabs(c.expected)) << c.key;
    }
}

TEST(Report, PreampTransferFallsFromCutOffThroughRest)
{
    const Csv csv = readCsv("preamp-transfer.csv");
    const std::vector<double> input = csv.numbers("input_v");
    const std::vector<double> swing = csv.numbers("plate_swing_v");
    ASSERT_EQ(input.size(), 4097u);
    // The plate falls as the grid rises, everywhere in the table.
    for (std::size_t i = 1; i < swing.size(); ++i) {
        EXPECT_LE(swing[i], swing[i - 1] + 1e-9) << "input " << input[i];
    }
    // Cut off at the lowest input: the plate sits at the load line's open-circuit
    // end, I0 * 81 kOhm above rest (I0 from the python solve above).
    EXPECT_NEAR(swing.front(), 1.2947050036322574e-3 * 81000.0, 1e-3);
    // No swing at rest: the table interpolated at input 0.
    const auto above = std::upper_bound(input.begin(), input.end(), 0.0) - input.begin();
    ASSERT_GT(above, 0);
    const auto i = static_cast<std::size_t>(above);
    const double f = (0.0 - input[i - 1]) / (input[i] - input[i - 1]);
    EXPECT_NEAR(swing[i - 1] + f * (swing[i] - swing[i - 1]), 0.0, 1e-6);
}

TEST(Report, PowerTransferSolvesTheFeedbackEquation)
{
    // With feedback, speaker voltage V at interstage signal y must equal the
    // open-loop curve at the driver input r = y - beta V, beta = 47 / (47 + 820).
    const double beta = 47.0 / 867.0;
    const Csv closed = readCsv("power-transfer.csv");
    const Csv open = readCsv("power-open-loop.csv");
    const std::vector<double> r = open.numbers("driver_input_v");
    const std::vector<double> openV = open.numbers("speaker_v");
    ASSERT_GT(r.size(), 2u);
    const double rStep = r[1] - r[0];
    std::size_t checked = 0;
    for (std::size_t row = 0; row < closed.rows.size(); ++row) {
        const double y = closed.number(row, "interstage_v");
        const double v = closed.number(row, "speaker_v");
        const double input = y - beta * v;
        EXPECT_NEAR(closed.number(row, "driver_input_v"), input, 1e-6) << "y " << y;
        const auto k = static_cast<std::size_t>(std::floor((input - r.front()) / rStep));
        ASSERT_LT(k + 1, r.size()) << "y " << y;
        const double f = (input - r[k]) / rStep;
        const double predicted = openV[k] + f * (openV[k + 1] - openV[k]);
        // The open-loop curve rises monotonically: between two of its samples both
        // its interpolant and its true value lie between the two sample values.
        const double bound = std::fabs(openV[k + 1] - openV[k]) + 1e-6;
        EXPECT_NEAR(v, predicted, bound) << "y " << y;
        ++checked;
    }
    EXPECT_EQ(checked, 1201u);
    // The curve is a clipping amplifier: it passes 0 and saturates both ways.
    const std::vector<double> v = closed.numbers("speaker_v");
    EXPECT_NEAR(v[600], 0.0, 1e-9);
    EXPECT_LT(v.front(), -30.0);
    EXPECT_GT(v.back(), 30.0);
}

// Frequencies on the report's grid, 20 Hz * 1000^(i / 399): CSV rows at about
// 50, 80, 115, 155, 250, 350, 500, 785 Hz, 1, 1.6, 2, 3, 5, 6.8 and 10 kHz, on the
// voicings' peaks, notches and slopes.
constexpr std::size_t probeRows[] = {53, 80, 101, 118, 146, 165, 186, 212, 226, 253, 266, 289, 319, 337, 359};
constexpr std::size_t referenceProbe = 8;  // row 226, 1000.6 Hz
constexpr std::size_t settleFrames = 24000;    // 0.5 s: the input coupling (73 ms) settles
constexpr std::size_t analysisFrames = 24000;  // 0.5 s
constexpr double quietDbfs = -40.0;            // nearly linear: harmonics below -55 dBc

// Two cabinet settings rendered per frequency, taking turns so that every
// column of both files (each voicing at spread 0, 1 and 2, left and right) is
// compared with the plug-in at five of the frequencies.
struct CabinetSetting {
    int cabinet;
    int spread;
};
constexpr std::pair<CabinetSetting, CabinetSetting> pairings[] = {
    {{0, 0}, {1, 2}}, {{1, 0}, {0, 2}}, {{0, 1}, {1, 1}}};

TEST(Report, CabinetCurvesPredictThePluginsOutput)
{
    const Csv curves[2] = {readCsv("cabinet0-response.csv"), readCsv("cabinet1-response.csv")};
    const auto points = operatingPoints();
    const double outputScaleDb[2] = {points.at("cabinet/output scale voicing 0"),
                                     points.at("cabinet/output scale voicing 1")};
    for (const Csv& curve : curves) {
        ASSERT_EQ(curve.rows.size(), 400u);
        EXPECT_NEAR(curve.number(0, "frequency_hz"), 20.0, 1e-9);
        EXPECT_NEAR(curve.number(399, "frequency_hz"), 20000.0, 1e-5);
        for (std::size_t row = 0; row < curve.rows.size(); ++row) {
            EXPECT_NEAR(curve.number(row, "spread0_left_db"), curve.number(row, "spread0_right_db"), 1e-9);
        }
    }
    // The curve the plug-in should follow at one output, output scale included.
    auto expectedDb = [&](CabinetSetting setting, const char* side, std::size_t row) {
        const std::string column = "spread" + std::to_string(setting.spread) + "_" + side + "_db";
        return curves[setting.cabinet].number(row, column) + outputScaleDb[setting.cabinet];
    };

    // The amp ahead of the cabinet is identical, bit for bit, whichever cabinet
    // follows it and on either side (both inputs carry the same sine), so the
    // ratio of two measured outputs is the ratio of their cabinets alone: that
    // cancels the amp's own response. What remains is the float output's rounding
    // (about 1e-7 relative) and leakage of the amp's own harmonics (below -55 dBc,
    // a Hann window many bins away) and of its settling into the measurement: all
    // measured below 0.001 dB, so 0.01 dB leaves a wide margin, while a curve off
    // by a percent in frequency misses by more than 0.05 dB on the voicings' slopes.
    const double tolerance = 0.01;
    std::vector<double> ampResponseDb;  // measured minus its curve
    for (std::size_t p = 0; p < std::size(probeRows); ++p) {
        const std::size_t row = probeRows[p];
        const double frequency = curves[0].number(row, "frequency_hz");
        const auto [first, second] = pairings[p % std::size(pairings)];
        const Stereo a = renderSine(frequency, quietDbfs, static_cast<float>(first.cabinet),
                                    static_cast<float>(first.spread), settleFrames + analysisFrames);
        const Stereo b = renderSine(frequency, quietDbfs, static_cast<float>(second.cabinet),
                                    static_cast<float>(second.spread), settleFrames + analysisFrames);
        for (const char* side : {"left", "right"}) {
            const bool left = std::string(side) == "left";
            const double measuredA = db(amplitudeAt(left ? a.left : a.right, settleFrames, analysisFrames, frequency));
            const double measuredB = db(amplitudeAt(left ? b.left : b.right, settleFrames, analysisFrames, frequency));
            EXPECT_NEAR(measuredB - measuredA, expectedDb(second, side, row) - expectedDb(first, side, row), tolerance)
                << side << ", " << frequency << " Hz: cabinet " << second.cabinet << " spread " << second.spread
                << " against cabinet " << first.cabinet << " spread " << first.spread;
            if (left) {
                ampResponseDb.push_back(measuredA - quietDbfs - expectedDb(first, side, row));
            }
        }
    }

    // What the calibration leaves is the amp's own response, nearly flat in the
    // mid band: the 141 Hz interstage high-pass costs 0.33 dB at 500 Hz and
    // 0.09 dB at 1 kHz, the anti-aliased table reads droop by a small fraction
    // of a dB at 2 kHz; 0.5 dB around the 1 kHz value leaves room for both.
    ASSERT_NEAR(curves[0].number(probeRows[referenceProbe], "frequency_hz"), 1000.0, 1.0);
    for (std::size_t p = 0; p < std::size(probeRows); ++p) {
        const double frequency = curves[0].number(probeRows[p], "frequency_hz");
        if (frequency >= 480.0 && frequency <= 2100.0) {
            EXPECT_NEAR(ampResponseDb[p], ampResponseDb[referenceProbe], 0.5) << frequency << " Hz";
        }
    }
}

TEST(Report, HarmonicsMatchAMeasurementOfThePlugin)
{
    // A separate render (other block length) and analysis (Goertzel) of the sine
    // the report measured: 440 Hz, default controls, 0.5 s settling, then half a
    // second with 220 whole cycles.
    const struct {
        int cabinet;
        const char* column;
        double peakDbfs;
    } cases[] = {{0, "in-20dbfs_dbfs", -20.0}, {1, "in0dbfs_dbfs", 0.0}};
    for (const auto& c : cases) {
        const Csv csv = readCsv("harmonics-cabinet" + std::to_string(c.cabinet) + ".csv");
        ASSERT_EQ(csv.rows.size(), 10u);
        const Stereo out = renderSine(440.0, c.peakDbfs, static_cast<float>(c.cabinet), 1.0f, 24000 + 24000);
        for (std::size_t k = 0; k < 10; ++k) {
            const double reported = csv.number(k, c.column);
            EXPECT_NEAR(csv.number(k, "frequency_hz"), 440.0 * static_cast<double>(k + 1), 1e-9);
            if (reported < -100.0) {
                continue;  // near the float noise floor the two analyses part
            }
            const double measured = db(amplitudeAt(out.left, 24000, 24000, 440.0 * static_cast<double>(k + 1)));
            EXPECT_NEAR(measured, reported, 0.01) << "cabinet " << c.cabinet << ", harmonic " << k + 1;
        }
    }
}

}  // namespace
}  // namespace velmorra::test
