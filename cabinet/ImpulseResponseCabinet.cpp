/*
 * Reads an impulse response file and partitions it into a playable cabinet; if memory runs out
 * while building it, the caller gets a message instead.
 */
#include "cabinet/ImpulseResponseCabinet.hpp"

#include <new>

#include "cabinet/ImpulseResponseFile.hpp"

namespace velmorra {

// `ir` must stay declared before `sides`: members initialise in declaration order, and both
// convolvers are constructed from it.
ImpulseResponseCabinet::ImpulseResponseCabinet(const ImpulseResponse& response)
    : ir(partitionImpulseResponse(response)), sides{PartitionedConvolver(ir), PartitionedConvolver(ir)}
{
}

ImpulseResponseLoad loadImpulseResponseCabinet(const std::string& path, double hostRate)
{
    ImpulseResponseRead read = readImpulseResponseFile(path, hostRate);
    ImpulseResponseLoad load;
    load.message = std::move(read.message);
    if (read.response) {
        try {
            load.cabinet = std::make_unique<ImpulseResponseCabinet>(*read.response);
        } catch (const std::bad_alloc&) {
            // `cabinet` is still null here; this text replaces the reader's message.
            load.message = "impulse response \"" + path + "\": out of memory; not loaded";
        }
    }
    return load;
}

}  // namespace velmorra
