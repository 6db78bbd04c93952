#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "blocks/DoubleLanePair.hpp"
#include "blocks/GridCoupling.hpp"
#include "blocks/Lanes.hpp"
#include "blocks/LookupTable.hpp"

namespace velmorra {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The blocks' per-sample steps, each a template over the value type: the lane
// instance must give every lane the bits of the double instance on that lane's
// tables and coupling alone, through the interior, at and beyond both ends of
// the tables, on non-finite inputs, and where the lanes take different paths
// (midpoint and quotient, conducting and cut-off grid).
enum class Step { value, antiderivative, antialiasedRead, carriedAntialiased, valuesOnSharedGrid, couplingUpdate };

struct StepName {
    Step step;
    const char* name;
};
constexpr StepName steps[] = {
    {Step::value, "LookupTableView::value"},
    {Step::antiderivative, "LookupTableView::antiderivative"},
    {Step::antialiasedRead, "LookupTableView::antialiasedRead"},
    {Step::carriedAntialiased, "LookupTableView::antialiased (carried)"},
    {Step::valuesOnSharedGrid, "LookupTableView::valuesOnSharedGrid"},
    {Step::couplingUpdate, "GridCouplingStep::advanced"},
};

// What one lane reads: a table, a second table on its grid, a coupling.
template <class Doubles>
struct Blocks {
    LookupTableView<Doubles, StepSpelling::multiplying> table;
    LookupTableView<Doubles, StepSpelling::multiplying> twin;
    LookupTableView<Doubles, StepSpelling::dividing> dividing;
    GridCouplingStep<Doubles> coupling;

    template <class Visit, class... All>
    static void eachField(Visit&& visit, All&... all)
    {
        decltype(table)::eachField(visit, all.table...);
        decltype(twin)::eachField(visit, all.twin...);
        decltype(dividing)::eachField(visit, all.dividing...);
        GridCouplingStep<Doubles>::eachField(visit, all.coupling...);
    }
};

// Results and the state a reader carries from sample to sample.
template <class Doubles>
struct Outcome {
    Doubles first{};
    Doubles second{};
    MaskOf<Doubles> flag{};
};
template <class Doubles>
struct Carried {
    CarriedAntiderivativeOf<Doubles> area{};
    Doubles capacitor{};
};

template <class Doubles>
VELMORRA_STEP_INLINE Outcome<Doubles> stepOf(Step step, const Blocks<Doubles>& b, Doubles x, Doubles xPrev,
                                             Carried<Doubles>& carried)
{
    Outcome<Doubles> o;
    switch (step) {
    case Step::value:
        o.first = b.table.value(x);
        o.second = b.dividing.value(x);
        break;
    case Step::antiderivative:
        o.first = b.table.antiderivative(x);
        o.second = b.dividing.antiderivative(x);
        break;
    case Step::antialiasedRead: {
        // The step's start is shared where the lanes hold such values once
        // (a pair: lanes 2 and 3 step from lanes 0 and 1's previous inputs).
        LaneConstantOf<Doubles> start;
        LaneConstantOf<Doubles> area;
        if constexpr (std::is_same_v<Doubles, DoubleLanePair>) {
            start = xPrev.low;
            area = b.table.antiderivative(DoubleLanePair{start, start}).low;
        } else {
            start = xPrev;
            area = b.table.antiderivative(start);
        }
        const AntialiasedReadOf<Doubles> r = b.table.antialiasedRead(x, start, area);
        o.first = r.mean;
        o.second = r.antiderivativeAtX;
        o.flag = r.hasAntiderivative;
        break;
    }
    case Step::carriedAntialiased:
        o.first = b.dividing.antialiased(x, xPrev, carried.area);
        o.second = carried.area.value;
        o.flag = carried.area.known;
        break;
    case Step::valuesOnSharedGrid:
        b.table.valuesOnSharedGrid(b.twin, x, o.first, o.second);
        break;
    case Step::couplingUpdate:
        // x as the source, xPrev as the drive (both signs), S = 2 V.
        o.first = b.coupling.drive(carried.capacitor, 50.0 * x, splat<Doubles>(2.0));
        carried.capacitor = b.coupling.advanced(carried.capacitor, 50.0 * x, splat<Doubles>(2.0), xPrev);
        o.second = carried.capacitor;
        break;
    }
    return o;
}

LookupTable tableOf(double start, double step, const std::vector<double>& values)
{
    LookupTable t;
    t.start = start;
    t.step = step;
    t.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        t.setValue(i, values[i]);
    }
    t.integrate();
    return t;
}

GridCoupling couplingOf(double source, double capacitance, double leak, double stopper, double rate)
{
    GridCoupling g;
    g.sourceResistance = source;
    g.capacitance = capacitance;
    g.gridLeak = leak;
    g.gridStopper = stopper;
    g.gridResistance = 2000.0;
    g.prepare(rate);
    return g;
}

// Two kinds of lane: a nine-point table on [-1, 1] and a five-point one on
// [-3, 5], each with a twin on its grid, and two coupling networks.
struct LaneTables {
    LookupTable table;
    LookupTable twin;
    GridCoupling coupling;

    Blocks<double> blocks() const
    {
        return {table.multiplyingView(), twin.multiplyingView(), table.dividingView(),
                GridCouplingStep<double>::of(coupling)};
    }
};

const LaneTables& laneTables(std::size_t lane)
{
    static const LaneTables kinds[] = {
        {tableOf(-1.0, 0.25, {1.0, 3.0, 2.0, 6.0, 4.0, 4.5, -1.0, 0.5, 2.0}),
         tableOf(-1.0, 0.25, {0.0, -1.0, 1.0, -2.0, 2.0, -3.0, 3.0, -4.0, 4.0}),
         couplingOf(3332200.0, 2.2e-8, 149900.0, 0.0, 48000.0)},
        {tableOf(-3.0, 2.0, {-2.0, 7.0, 1.0, 0.25, 3.0}), tableOf(-3.0, 2.0, {5.0, 4.0, 3.0, 2.0, 1.0}),
         couplingOf(62000.0, 1e-7, 220000.0, 1500.0, 44100.0)},
    };
    return kinds[lane % 2];
}

// Inputs that sweep each lane's table from far below its start to far beyond
// its end, hit the first and last points and their neighbours exactly, take
// steps shorter than a tenth of a table step (midpoint reads), stand still,
// and end with infinities and a NaN. Lanes run the list from different
// places, so that they agree at some samples and part ways at others.
std::vector<double> inputsFor(std::size_t lane)
{
    const LookupTable& t = laneTables(lane).table;
    const double first = t.start;
    const double last = t.pointAt(t.count - 1);
    std::vector<double> x;
    for (double u = -1.5; u <= 1.5; u += 0.0625) {
        x.push_back(0.5 * (first + last) + u * (last - first));
    }
    for (double p : {first, last}) {
        for (double e : {0.0, -1e-12, 1e-12, 0.01 * t.step, -0.01 * t.step, 0.3 * t.step}) {
            x.push_back(p + e);
            x.push_back(p + e);  // standing still
        }
        x.push_back(std::nextafter(p, -inf));
        x.push_back(std::nextafter(p, inf));
    }
    for (double u = 0.1; u < 0.9; u += 0.013) {
        x.push_back(first + u * (last - first));
        x.push_back(first + u * (last - first) + 0.02 * t.step);
    }
    std::vector<double> rotated(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        rotated[i] = x[(i + 7 * lane) % x.size()];
    }
    for (double end : {inf, -inf, 0.0, nan, 0.5}) {
        rotated.push_back(end);
    }
    return rotated;
}

// Bit for bit; NaNs, which no output keeps, by kind only.
bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (std::isnan(a) && std::isnan(b));
}

using Outcomes = std::vector<std::vector<Outcome<double>>>;  // [lane][sample]

// With `previousOfLane`, each lane's step starts from that lane's previous
// input (a pair's shared starts) in anti-aliased reads.
Outcomes aloneOnEachLane(Step step, std::size_t lanes, std::size_t (*previousOfLane)(std::size_t) = nullptr)
{
    Outcomes out(lanes);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const Blocks<double> b = laneTables(lane).blocks();
        const std::vector<double> x = inputsFor(lane);
        const std::vector<double> starts =
            previousOfLane && step == Step::antialiasedRead ? inputsFor(previousOfLane(lane)) : x;
        Carried<double> carried;
        for (std::size_t n = 0; n < x.size(); ++n) {
            out[lane].push_back(stepOf(step, b, x[n], starts[n == 0 ? 0 : n - 1], carried));
        }
    }
    return out;
}

#if defined(VELMORRA_LANES)
// The lanes' blocks from each lane's own. A pair of registers holds a table's
// grid once for both halves: lanes 2 and 3 read the tables of lanes 0 and 1
// (laneTables repeats every two lanes), at inputs of their own.
template <class Doubles, std::size_t lanes>
VELMORRA_LANES_TARGET Blocks<Doubles> blocksInLanes(const std::array<Blocks<double>, lanes>& each)
{
    if constexpr (std::is_same_v<Doubles, DoubleLanePair>) {
        Blocks<Doubles> b{};
        for (std::size_t i = 0; i < lanes; ++i) {
            Blocks<Doubles>::eachField(
                [i](auto& field, const auto& lane) {
                    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, DoubleLanePair>) {
                        setLane(field, i, lane);
                    } else if (i < 2) {
                        setLane(field, i, lane);
                    }
                },
                b, each[i]);
        }
        return b;
    } else {
        return packed<Blocks<Doubles>>(each);
    }
}

template <class Doubles>
VELMORRA_LANES_TARGET __attribute__((flatten)) Outcomes inLanes(Step step)
{
    constexpr std::size_t lanes = laneCount<Doubles>;
    std::array<Blocks<double>, lanes> each;
    std::array<std::vector<double>, lanes> inputs;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        each[lane] = laneTables(lane).blocks();
        inputs[lane] = inputsFor(lane);
    }
    const Blocks<Doubles> b = blocksInLanes<Doubles>(each);
    Outcomes out(lanes);
    Carried<Doubles> carried;
    Doubles previous;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        setLane(previous, lane, inputs[lane][0]);
    }
    for (std::size_t n = 0; n < inputs[0].size(); ++n) {
        Doubles x;
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            setLane(x, lane, inputs[lane][n]);
        }
        const Outcome<Doubles> o = stepOf(step, b, x, previous, carried);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            out[lane].push_back({laneOf(o.first, lane), laneOf(o.second, lane), laneOf(o.flag, lane)});
        }
        previous = x;
    }
    return out;
}
#endif

TEST(LaneInstances, EachBlockStepGivesEveryLaneTheBitsOfItsDoubleInstance)
{
#if defined(VELMORRA_LANES)
    if (!lanesSupported()) {
        GTEST_SKIP() << "no vector lanes on this processor";
    }
    struct Width {
        const char* name;
        Outcomes (*run)(Step);
        std::size_t lanes;
        std::size_t (*previousOfLane)(std::size_t) = nullptr;
    };
    const std::vector<Width> widths = {
        {"two lanes", inLanes<DoubleLanes>, 2},
        {"a pair of two-lane registers", inLanes<DoubleLanePair>, 4, [](std::size_t lane) { return lane % 2; }},
#if defined(VELMORRA_WIDE_DOUBLE_LANES)
        {"four lanes", inLanes<WideDoubleLanes>, 4},
#endif
    };
    for (const Width& width : widths) {
        for (const StepName& s : steps) {
            SCOPED_TRACE(std::string(s.name) + " in " + width.name);
            const Outcomes alone = aloneOnEachLane(s.step, width.lanes, width.previousOfLane);
            const Outcomes lanes = width.run(s.step);
            for (std::size_t lane = 0; lane < width.lanes; ++lane) {
                for (std::size_t n = 0; n < alone[lane].size(); ++n) {
                    const Outcome<double>& a = alone[lane][n];
                    const Outcome<double>& l = lanes[lane][n];
                    ASSERT_TRUE(sameBits(l.first, a.first) && sameBits(l.second, a.second) && l.flag == a.flag)
                        << "lane " << lane << " sample " << n << ": " << l.first << " " << l.second << " " << l.flag
                        << " alone " << a.first << " " << a.second << " " << a.flag;
                }
            }
        }
    }
#else
    GTEST_SKIP() << "no vector lanes on this architecture";
#endif
}

#if defined(VELMORRA_LANES)
// The reads that load before they test: in a lane they leave clear, the bits of
// the read that tests first; every position outside the table, and NaN, is
// flagged (and read inside the table's memory); most of the sweep is not.
struct InteriorOutcome {
    Outcome<double> read;
    bool other;
};
using InteriorOutcomes = std::vector<std::vector<InteriorOutcome>>;  // [lane][sample]

VELMORRA_LANES_TARGET __attribute__((flatten)) InteriorOutcomes interiorInLanes(Step step)
{
    const std::array<Blocks<double>, 2> each = {laneTables(0).blocks(), laneTables(1).blocks()};
    const std::array<std::vector<double>, 2> inputs = {inputsFor(0), inputsFor(1)};
    const Blocks<DoubleLanes> b = packed<Blocks<DoubleLanes>>(each);
    InteriorOutcomes out(2);
    DoubleLanes previous = {inputs[0][0], inputs[1][0]};
    for (std::size_t n = 0; n < inputs[0].size(); ++n) {
        const DoubleLanes x = {inputs[0][n], inputs[1][n]};
        Outcome<DoubleLanes> o;
        DoubleLaneMask other{};
        if (step == Step::valuesOnSharedGrid) {
            b.table.interiorValuesOnSharedGrid(b.twin, x, o.first, o.second, other);
        } else {
            const AntialiasedReadOf<DoubleLanes> r =
                b.table.interiorAntialiasedRead(x, previous, b.table.antiderivative(previous), other);
            o = {r.mean, r.antiderivativeAtX, r.hasAntiderivative};
        }
        for (std::size_t lane = 0; lane < 2; ++lane) {
            out[lane].push_back({{o.first[lane], o.second[lane], o.flag[lane] != 0}, other[lane] != 0});
        }
        previous = x;
    }
    return out;
}
#endif

TEST(LaneInstances, InteriorReadsFlagEveryLaneTheyDoNotReadAsTheTestedReadsDo)
{
#if defined(VELMORRA_LANES)
    if (!lanesSupported()) {
        GTEST_SKIP() << "no vector lanes on this processor";
    }
    for (const Step step : {Step::valuesOnSharedGrid, Step::antialiasedRead}) {
        SCOPED_TRACE(step == Step::valuesOnSharedGrid ? "interiorValuesOnSharedGrid" : "interiorAntialiasedRead");
        const Outcomes alone = aloneOnEachLane(step, 2);
        const InteriorOutcomes lanes = interiorInLanes(step);
        for (std::size_t lane = 0; lane < 2; ++lane) {
            const LookupTable& t = laneTables(lane).table;
            const std::vector<double> x = inputsFor(lane);
            std::size_t clear = 0;
            for (std::size_t n = 0; n < x.size(); ++n) {
                const InteriorOutcome& l = lanes[lane][n];
                if (!(x[n] > t.start && x[n] < t.pointAt(t.count - 1))) {
                    EXPECT_TRUE(l.other) << "lane " << lane << " sample " << n << " at " << x[n];
                }
                if (l.other) {
                    continue;
                }
                ++clear;
                const Outcome<double>& a = alone[lane][n];
                ASSERT_TRUE(sameBits(l.read.first, a.first) && sameBits(l.read.second, a.second)
                            && l.read.flag == a.flag)
                    << "lane " << lane << " sample " << n << ": " << l.read.first << " " << l.read.second
                    << " alone " << a.first << " " << a.second;
            }
            EXPECT_GT(clear, x.size() / 2) << "lane " << lane;
        }
    }
#else
    GTEST_SKIP() << "no vector lanes on this architecture";
#endif
}

}  // namespace
}  // namespace velmorra
