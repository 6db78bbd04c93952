#pragma once

#include <array>
#include <cstddef>
#include <tuple>
#include <utility>

#include "blocks/Lanes.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// A stage written as a template over its value type has a plain record (one
// channel) and a lanes record (two channels side by side, lane 0 the first,
// lane 1 the second) of the same source. The record names its fields once:
// `constants(r)` ties those its step only reads, `memories(r)` those it carries
// from one sample to the next; a field may itself be such a record or an array
// of them. packLanes fills a lanes record from two plain ones, unpackLanes
// hands the memories back; the constants stay as the plain records hold them.

namespace lanePacking {

template <class Record>
concept FieldRecord = requires(Record& r) {
    Record::constants(r);
    Record::memories(r);
};

VELMORRA_LANES_TARGET inline void pack(FloatLanes& lanes, float first, float second)
{
    lanes = floatPairOf(first, second);
}
VELMORRA_LANES_TARGET inline void pack(DoubleLanes& lanes, double first, double second)
{
    lanes = doubleLanesOf(first, second);
}
VELMORRA_LANES_TARGET inline void unpack(const FloatLanes& lanes, float& first, float& second)
{
    first = lanes[0];
    second = lanes[1];
}
VELMORRA_LANES_TARGET inline void unpack(const DoubleLanes& lanes, double& first, double& second)
{
    first = lanes[0];
    second = lanes[1];
}

template <class Lanes, class Plain, std::size_t n>
VELMORRA_LANES_TARGET void pack(std::array<Lanes, n>& lanes, const std::array<Plain, n>& first,
                                const std::array<Plain, n>& second);
template <class Lanes, class Plain, std::size_t n>
VELMORRA_LANES_TARGET void unpack(const std::array<Lanes, n>& lanes, std::array<Plain, n>& first,
                                  std::array<Plain, n>& second);
template <FieldRecord Lanes, FieldRecord Plain>
VELMORRA_LANES_TARGET void pack(Lanes& lanes, const Plain& first, const Plain& second);
template <FieldRecord Lanes, FieldRecord Plain>
VELMORRA_LANES_TARGET void unpack(const Lanes& lanes, Plain& first, Plain& second);

// Field i of `lanes` from field i of `first` and `second`.
template <class LaneFields, class FirstFields, class SecondFields>
VELMORRA_LANES_TARGET void packFields(LaneFields lanes, FirstFields first, SecondFields second)
{
    [&]<std::size_t... i>(std::index_sequence<i...>) {
        (pack(std::get<i>(lanes), std::get<i>(first), std::get<i>(second)), ...);
    }(std::make_index_sequence<std::tuple_size_v<LaneFields>>{});
}

template <class LaneFields, class FirstFields, class SecondFields>
VELMORRA_LANES_TARGET void unpackFields(LaneFields lanes, FirstFields first, SecondFields second)
{
    [&]<std::size_t... i>(std::index_sequence<i...>) {
        (unpack(std::get<i>(lanes), std::get<i>(first), std::get<i>(second)), ...);
    }(std::make_index_sequence<std::tuple_size_v<LaneFields>>{});
}

template <class Lanes, class Plain, std::size_t n>
VELMORRA_LANES_TARGET void pack(std::array<Lanes, n>& lanes, const std::array<Plain, n>& first,
                                const std::array<Plain, n>& second)
{
    for (std::size_t k = 0; k < n; ++k) {
        pack(lanes[k], first[k], second[k]);
    }
}

template <class Lanes, class Plain, std::size_t n>
VELMORRA_LANES_TARGET void unpack(const std::array<Lanes, n>& lanes, std::array<Plain, n>& first,
                                  std::array<Plain, n>& second)
{
    for (std::size_t k = 0; k < n; ++k) {
        unpack(lanes[k], first[k], second[k]);
    }
}

template <FieldRecord Lanes, FieldRecord Plain>
VELMORRA_LANES_TARGET void pack(Lanes& lanes, const Plain& first, const Plain& second)
{
    packFields(Lanes::constants(lanes), Plain::constants(first), Plain::constants(second));
    packFields(Lanes::memories(lanes), Plain::memories(first), Plain::memories(second));
}

template <FieldRecord Lanes, FieldRecord Plain>
VELMORRA_LANES_TARGET void unpack(const Lanes& lanes, Plain& first, Plain& second)
{
    unpackFields(Lanes::memories(lanes), Plain::memories(first), Plain::memories(second));
}

}  // namespace lanePacking

// `lanes` from two plain records of its stage: every constant and memory.
template <class Lanes, class Plain>
VELMORRA_LANES_TARGET void packLanes(Lanes& lanes, const Plain& first, const Plain& second)
{
    lanePacking::pack(lanes, first, second);
}

// The memories of `lanes` back into the plain records.
template <class Lanes, class Plain>
VELMORRA_LANES_TARGET void unpackLanes(const Lanes& lanes, Plain& first, Plain& second)
{
    lanePacking::unpack(lanes, first, second);
}

// A lanes record packed from two plain ones.
template <class Lanes, class Plain>
VELMORRA_LANES_TARGET Lanes packedLanes(const Plain& first, const Plain& second)
{
    Lanes lanes{};
    packLanes(lanes, first, second);
    return lanes;
}

}  // namespace velmorra

#endif
