/*
 * Describes one audio device as a plain value, with equality and a hash over the same fields so
 * that it can serve as a key in hashed containers.
 */
#pragma once
// One audio-server device as the engine sees it.

#include "core/hardware/hash_combine.h"

#include <cstdint>
#include <string>

namespace quill {

struct AudioDevice {
    uint32_t id = 0;
    std::string uid;
    std::string name;
    int outputChannels = 0;
    std::string transport;  // a transport word ("usb", "bluetooth", ...)
    bool isAggregate = false;
    int inputChannels = 0;

    // A device with channels in both directions counts as output and input alike.
    bool isOutput() const { return outputChannels > 0; }
    bool isInput() const { return inputChannels > 0; }

    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace quill

template <>
struct std::hash<quill::AudioDevice> {
    size_t operator()(const quill::AudioDevice& d) const {
        return quill::hashFields(d.id, d.uid, d.name, d.outputChannels, d.transport, d.isAggregate,
                                 d.inputChannels);
    }
};
