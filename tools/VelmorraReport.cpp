// velmorra-report: writes CSV files that describe what Velmorra does, computed
// with Velmorra's own code.
//
//   velmorra-report OUTPUT_FOLDER
//   velmorra-report MODE [ARGUMENT...]   a report of its own, on standard output:
//     aliasing   alias power of driven tones at each oversampling factor
//     rumble     the non-repeating residual under a steady note (the cabinet's rumble)
//     taps FILE RATE OUTPUT
//                the taps the plug-in plays for an impulse-response file at a host rate
//
// cabinet<N>-response.csv  cascade magnitude (dB) of voicing N, 20 Hz to 20 kHz,
//                          spread 0, 1, 2, left and right channel, at 48000 Hz
// preamp-transfer.csv      preamp plate swing and plate current over its drive
// power-transfer.csv       speaker voltage over the interstage signal, feedback
//                          solved, coupling capacitors at rest (static curve)
// power-open-loop.csv      the same stage without feedback, with the side currents
// harmonics.csv            harmonics 1..10 of the whole plug-in for a 440 Hz sine
// output-level.csv         fundamental output level and distortion over input level
// operating-points.csv     rest values of the tube stages at 48000 Hz

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "amp/AmpChannel.hpp"
#if defined(VELMORRA_HAVE_FFTW)
#include "tools/AliasingReport.hpp"
#endif
#include "cabinet/CabinetVoicing.hpp"
#include "plugin/PortIndex.hpp"
#include "tools/HostedPlugin.hpp"
#include "tools/ImpulseResponseTaps.hpp"
#include "tools/RumbleReport.hpp"
#include "tubes/PowerStageSolve.hpp"

namespace velmorra {
namespace {

constexpr float reportRate = 48000.0f;

class CsvFile {
public:
    CsvFile(const std::filesystem::path& path, const std::string& header) : stream_(path)
    {
        if (!stream_) {
            throw std::runtime_error("cannot write " + path.string());
        }
        stream_ << header << '\n';
        path_ = path;
    }

    template <typename... Values>
    void row(const Values&... values)
    {
        bool first = true;
        ((stream_ << (first ? "" : ",") << format(values), first = false), ...);
        stream_ << '\n';
    }

    void row(const std::vector<double>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i) {
            stream_ << (i == 0 ? "" : ",") << format(values[i]);
        }
        stream_ << '\n';
    }

    ~CsvFile() { std::cout << path_.string() << '\n'; }

private:
    static std::string format(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", value);
        return text;
    }
    static std::string format(const std::string& value) { return value; }
    static std::string format(const char* value) { return value; }

    std::ofstream stream_;
    std::filesystem::path path_;
};

// The cascade that a channel of `side` designs for the cabinet and spread.
BiquadCascade cabinetCascade(std::size_t cabinet, ChannelSide side, float spread)
{
    BiquadCascade cascade;
    designCabinet(cascade, side, cabinet, spread, reportRate);
    return cascade;
}

void writeCabinetResponses(const std::filesystem::path& folder)
{
    constexpr int points = 400;
    constexpr std::array<float, 3> spreads{0.0f, 1.0f, 2.0f};
    for (std::size_t cabinet = 0; cabinet < cabinetVoicings.size(); ++cabinet) {
        std::vector<BiquadCascade> cascades;
        for (float spread : spreads) {
            cascades.push_back(cabinetCascade(cabinet, ChannelSide::left, spread));
            cascades.push_back(cabinetCascade(cabinet, ChannelSide::right, spread));
        }
        CsvFile csv(folder / ("cabinet" + std::to_string(cabinet) + "-response.csv"),
                    "frequency_hz,spread0_left_db,spread0_right_db,spread1_left_db,spread1_right_db,"
                    "spread2_left_db,spread2_right_db");
        for (int i = 0; i < points; ++i) {
            // 20 Hz to 20 kHz, equal steps on a log axis.
            const double f = 20.0 * std::pow(1000.0, i / static_cast<double>(points - 1));
            const double omega = 2.0 * std::numbers::pi * f / reportRate;
            csv.row(f, cascades[0].responseDb(omega), cascades[1].responseDb(omega), cascades[2].responseDb(omega),
                    cascades[3].responseDb(omega), cascades[4].responseDb(omega), cascades[5].responseDb(omega));
        }
    }
}

// The tables as built at 48000 Hz. The drive e is the coupling network's open-
// circuit grid-cathode voltage times driveScale; with the coupling capacitor and
// the cathode at rest, e minus the rest drive is the voltage at the preamp input.
void writePreampTransfer(const std::filesystem::path& folder, const AmpChannel& channel)
{
    const PreampStage& preamp = channel.preamp;
    const double restDrive = -(preamp.coupling.driveScale * preamp.restCathodeVoltage);
    CsvFile csv(folder / "preamp-transfer.csv",
                "drive_v,input_v,host_sample,grid_cathode_v,plate_swing_v,plate_current_ma");
    for (std::uint64_t i = 0; i < preamp.plateTable.count; ++i) {
        const double e = preamp.plateTable.pointAt(i);
        const double input = e - restDrive;
        csv.row(e, input, input / 16.0, preamp.coupling.gridVoltage(e) - preamp.restCathodeVoltage,
                preamp.plateTable.valueAt(i) - preamp.restPlateSwing, preamp.currentTable.valueAt(i) * 1000.0);
    }
}

// Each point from the rest state with anti-aliasing off: the instantaneous curve
// of the tables and the feedback solve, with both coupling capacitors holding 0 V.
void writePowerTransfer(const std::filesystem::path& folder, const AmpChannel& channel)
{
    PowerStage closedLoop = channel.power;
    closedLoop.antiAliasing = false;
    PowerStage openLoop = closedLoop;
    openLoop.feedbackRatio = 0.0;

    {
        CsvFile csv(folder / "power-transfer.csv", "interstage_v,speaker_v,driver_input_v");
        // The feedback holds the gain near 1 / feedbackRatio, so the output clips
        // within a few volts of interstage signal.
        for (int i = -600; i <= 600; ++i) {
            const double y = i * 0.01;
            closedLoop.reset();
            const double speaker = closedLoop.process(y);
            csv.row(y, speaker, closedLoop.lastDriverInput);
        }
    }

    // Side currents read from the tables at the rest capacitor state, as the
    // solve reads them.
    const PowerStage& p = openLoop;
    const double bias = p.params.biasVoltage;
    CsvFile csv(folder / "power-open-loop.csv", "driver_input_v,speaker_v,side_a_current_ma,side_b_current_ma");
    for (int i = -2000; i <= 2000; ++i) {
        const double r = i * 0.005;
        openLoop.reset();
        const double speaker = openLoop.process(r);
        const double driveA = p.driverTableA.value(r) - (p.driverRestA - p.couplingA.driveScale * bias);
        const double driveB = p.driverTableB.value(r) - (p.driverRestB - p.couplingB.driveScale * bias);
        csv.row(r, speaker, p.outputTableA.value(driveA) * 1000.0, p.outputTableB.value(driveB) * 1000.0);
    }
}

void writeOperatingPoints(const std::filesystem::path& folder, const AmpChannel& channel)
{
    const PreampStage& pre = channel.preamp;
    const PowerStage& pow = channel.power;
    const double restDriveA = pow.couplingA.driveScale * pow.params.biasVoltage;
    const double restDriveB = pow.couplingB.driveScale * pow.params.biasVoltage;
    CsvFile csv(folder / "operating-points.csv", "stage,quantity,value,unit");
    csv.row("preamp", "rest plate current I0", pre.restCurrent * 1000.0, "mA");
    csv.row("preamp", "rest plate voltage Vp0", pre.restPlateVoltage, "V");
    csv.row("preamp", "rest cathode voltage Vk0", pre.restCathodeVoltage, "V");
    csv.row("preamp", "output resistance rOut", pre.outputResistance() / 1000.0, "kOhm");
    csv.row("preamp", "input network drive scale", pre.coupling.driveScale, "1");
    csv.row("interstage", "high-pass corner", static_cast<double>(channel.interstage.cutoffHz), "Hz");
    csv.row("interstage", "divider gain", static_cast<double>(channel.interstage.gain), "1");
    csv.row("driver", "rest plate current Ia0", pow.driverRestCurrentA * 1000.0, "mA");
    csv.row("driver", "rest plate current Ib0", pow.driverRestCurrentB * 1000.0, "mA");
    csv.row("driver", "rest plate voltage Va0", pow.driverRestPlateVoltageA, "V");
    csv.row("driver", "rest plate voltage Vb0", pow.driverRestPlateVoltageB, "V");
    csv.row("driver", "rest cathode voltage Vk0", pow.driverRestCathodeVoltage, "V");
    csv.row("driver", "rest grid-cathode voltage Vgk0", pow.driverRestGridVoltage, "V");
    csv.row("driver", "source resistance A", pow.sourceResistanceA / 1000.0, "kOhm");
    csv.row("driver", "source resistance B", pow.sourceResistanceB / 1000.0, "kOhm");
    csv.row("output", "rest drive A", restDriveA, "V");
    csv.row("output", "rest drive B", restDriveB, "V");
    csv.row("output", "rest current side A", pow.outputTableA.value(restDriveA) * 1000.0, "mA");
    csv.row("output", "rest current side B", pow.outputTableB.value(restDriveB) * 1000.0, "mA");
    csv.row("output", "output limit", pow.outputLimit, "V");
    csv.row("output", "feedback ratio", pow.feedbackRatio, "1");
    csv.row("output", "transfer resistance", pow.outputTransferResistance, "Ohm");
    for (std::size_t c = 0; c < cabinetVoicings.size(); ++c) {
        csv.row("cabinet", "output scale voicing " + std::to_string(c),
                20.0 * std::log10(static_cast<double>(cabinetVoicings[c].outputScale)), "dB");
    }
}

// The plug-in at the report's rate with a cabinet choice, level 0 dB and
// spread 1, driven through the LV2 interface as a host drives it.
HostedPlugin pluginWithCabinet(float cabinet)
{
    return HostedPlugin(reportRate, {{port::level, 0.0f}, {port::cabinet, cabinet}, {port::spread, 1.0f}});
}

struct SineAnalysis {
    std::array<double, 10> harmonicDbfs{};  // peak level of harmonic k+1, dB re full scale
    double distortionPercent = 0.0;         // harmonics 2..10 against the fundamental, RMS sum
};

constexpr double sineFrequency = 440.0;
constexpr std::size_t settleFrames = 24000;     // 0.5 s: couplings and cabinet settle
constexpr std::size_t analysisFrames = 24000;   // 0.5 s: 220 whole cycles

// A 440 Hz sine of the given peak level through the plug-in; every harmonic up
// to the 10th falls on a whole number of cycles in the Hann-windowed half second, so
// none leaks into another's measurement.
SineAnalysis analyseSine(HostedPlugin& plugin, double peakDbfs)
{
    const double amplitude = std::pow(10.0, peakDbfs / 20.0);
    std::vector<float> input(settleFrames + analysisFrames);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * sineFrequency * static_cast<double>(i) / reportRate));
    }
    const std::vector<float> output = plugin.run(input);

    // Hann-windowed analysis second; each harmonic's DFT term by a rotating phasor.
    std::vector<double> windowed(analysisFrames);
    double windowSum = 0.0;
    for (std::size_t n = 0; n < analysisFrames; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / analysisFrames);
        windowed[n] = w * static_cast<double>(output[settleFrames + n]);
        windowSum += w;
    }
    SineAnalysis result;
    double harmonicPower = 0.0;
    double fundamental = 0.0;
    for (std::size_t k = 0; k < result.harmonicDbfs.size(); ++k) {
        const double omega = 2.0 * std::numbers::pi * sineFrequency * static_cast<double>(k + 1) / reportRate;
        const std::complex<double> rotation = std::polar(1.0, -omega);
        std::complex<double> phasor = 1.0;
        std::complex<double> sum = 0.0;
        for (double x : windowed) {
            sum += x * phasor;
            phasor *= rotation;
        }
        const double peak = 2.0 * std::abs(sum) / windowSum;
        result.harmonicDbfs[k] = 20.0 * std::log10(std::max(peak, 1e-12));
        if (k == 0) {
            fundamental = peak;
        } else {
            harmonicPower += peak * peak;
        }
    }
    result.distortionPercent = 100.0 * std::sqrt(harmonicPower) / fundamental;
    return result;
}

void writeHarmonics(const std::filesystem::path& folder)
{
    constexpr std::array<double, 6> levels{-40.0, -30.0, -20.0, -12.0, -6.0, 0.0};
    for (int cabinet = 0; cabinet < 2; ++cabinet) {
        HostedPlugin plugin = pluginWithCabinet(static_cast<float>(cabinet));
        std::array<SineAnalysis, levels.size()> analyses;
        for (std::size_t l = 0; l < levels.size(); ++l) {
            analyses[l] = analyseSine(plugin, levels[l]);
        }
        std::string header = "harmonic,frequency_hz";
        for (double level : levels) {
            header += ",in" + std::to_string(static_cast<int>(level)) + "dbfs_dbfs";
        }
        for (double level : levels) {
            header += ",in" + std::to_string(static_cast<int>(level)) + "dbfs_dbc";
        }
        CsvFile csv(folder / ("harmonics-cabinet" + std::to_string(cabinet) + ".csv"), header);
        for (std::size_t k = 0; k < 10; ++k) {
            std::vector<double> values{static_cast<double>(k + 1), sineFrequency * static_cast<double>(k + 1)};
            for (const SineAnalysis& a : analyses) {
                values.push_back(a.harmonicDbfs[k]);
            }
            for (const SineAnalysis& a : analyses) {
                values.push_back(a.harmonicDbfs[k] - a.harmonicDbfs[0]);
            }
            csv.row(values);
        }
    }

    CsvFile csv(folder / "output-level.csv",
                "input_dbfs,cabinet0_output_dbfs,cabinet0_distortion_percent,cabinet1_output_dbfs,"
                "cabinet1_distortion_percent");
    HostedPlugin voicingA = pluginWithCabinet(0.0f);
    HostedPlugin voicingB = pluginWithCabinet(1.0f);
    for (int level = -60; level <= 6; level += 3) {
        const SineAnalysis a = analyseSine(voicingA, level);
        const SineAnalysis b = analyseSine(voicingB, level);
        csv.row(static_cast<double>(level), a.harmonicDbfs[0], a.distortionPercent, b.harmonicDbfs[0],
                b.distortionPercent);
    }
}

}  // namespace
}  // namespace velmorra

int main(int argc, char** argv)
{
#if defined(VELMORRA_HAVE_FFTW)
    if (argc >= 2 && std::string(argv[1]) == "aliasing") {
        try {
            return velmorra::aliasingReport(argc - 2, argv + 2);
        } catch (const std::exception& error) {
            std::cerr << "velmorra-report: " << error.what() << '\n';
            return 1;
        }
    }
#endif
    if (argc == 2 && std::string(argv[1]) == "rumble") {
        return velmorra::printRumbleReport(std::cout);
    }
    if (argc >= 2 && std::string(argv[1]) == "taps") {
        try {
            return velmorra::writeImpulseResponseTaps(argc - 2, argv + 2);
        } catch (const std::exception& error) {
            std::cerr << "velmorra-report: " << error.what() << '\n';
            return 1;
        }
    }
    if (argc != 2) {
        std::cerr << "usage: velmorra-report OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        velmorra::AmpChannel channel;
        channel.build(velmorra::ChannelSide::left, 48000.0f, 0.0f);
        velmorra::writeOperatingPoints(folder, channel);
        velmorra::writeCabinetResponses(folder);
        velmorra::writePreampTransfer(folder, channel);
        velmorra::writePowerTransfer(folder, channel);
        velmorra::writeHarmonics(folder);
    } catch (const std::exception& error) {
        std::cerr << "velmorra-report: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
