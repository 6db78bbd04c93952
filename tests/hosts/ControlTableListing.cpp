// Prints the plug-in's control table in the form lilv-metadata.sh reduces
// lv2info's port list to, one control port per line:
//   index symbol kinds group minimum maximum default properties
// so that the bundle's Turtle can be compared with the table the library
// clamps by. Numbers as %g, which is how awk prints lv2info's (six digits).

#include <cstdio>

#include "plugin/ControlTable.hpp"

int main()
{
    using velmorra::ControlScale;
    for (const velmorra::ParamInfo& row : velmorra::controlTable) {
        // Properties in the order the script sorts them. The one toggle is the
        // host's bypass: designated lv2:enabled, which hosts may leave unconnected.
        const bool toggle = row.scale == ControlScale::toggle;
        const char* properties = row.scale == ControlScale::choices ? "enumeration,integer"
                                 : toggle                           ? "connectionOptional,toggled"
                                                                    : "-";
        std::printf("%u %s ControlPort,InputPort %s %g %g %g %s\n", static_cast<unsigned>(row.port), row.symbol,
                    toggle ? "-#enabled" : "-", static_cast<double>(row.minimum), static_cast<double>(row.maximum),
                    static_cast<double>(row.defaultValue), properties);
    }
    // The one control output, after the inputs: the latency, designated so.
    std::printf("%u latency ControlPort,OutputPort -#latency 0 4 - integer,reportsLatency\n",
                static_cast<unsigned>(velmorra::port::latency));
    return 0;
}
