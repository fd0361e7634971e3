#pragma once
// How a server implementation hands property values out: raw bytes, or a string as an owned
// reference. Shared by the simulated server and the PipeWire server, so both answer size queries,
// short buffers and variable-length lists the same way.

#include "platform/audioserver/audio_server.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quill::hal {

struct PropertyValue {
    std::vector<uint8_t> bytes;
    bool isString = false;
    std::string text;

    template <typename T>
    static PropertyValue of(const T& v) {
        PropertyValue out;
        out.bytes.resize(sizeof(T));
        std::memcpy(out.bytes.data(), &v, sizeof(T));
        return out;
    }
    template <typename T>
    static PropertyValue list(const std::vector<T>& v) {
        PropertyValue out;
        out.bytes.resize(v.size() * sizeof(T));
        if (!v.empty()) std::memcpy(out.bytes.data(), v.data(), out.bytes.size());
        return out;
    }
    static PropertyValue string(std::string s) {
        PropertyValue out;
        out.isString = true;
        out.text = std::move(s);
        return out;
    }
    uint32_t size() const { return isString ? uint32_t(sizeof(StringRef)) : uint32_t(bytes.size()); }
};

template <typename T>
bool readPropertyArgument(uint32_t size, const void* data, T& out) {
    if (data == nullptr || size < sizeof(T)) return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

inline StreamBasicDescription describeLinearPCM(double rate, uint32_t channels, uint32_t bits, bool isFloat) {
    StreamBasicDescription d;
    d.sampleRate = rate;
    d.formatID = kFormatLinearPCM;
    d.formatFlags = (isFloat ? kFormatFlagIsFloat : kFormatFlagIsSignedInteger) | kFormatFlagIsPacked;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = bits;
    d.bytesPerFrame = channels * ((bits + 7) / 8);
    d.bytesPerPacket = d.bytesPerFrame;
    return d;
}

// Lists whose reads may be cut to the room given; every other value must fit whole.
inline bool isVariableLengthProperty(FourCharCode selector) {
    return selector == kDevices || selector == kProcessObjectList || selector == kTapList || selector == kStreams ||
           selector == kAvailableNominalSampleRates || selector == kProcessDevices || selector == kStreamConfiguration;
}

// Copies a value into the caller's room (*ioSize on entry), leaving out the last `withheldBytes` (a list
// that shrank between the size query and the read); a string is handed over as a new reference, or as a
// null one when `nullString` is set.
inline Status copyPropertyValue(const PropertyValue& v, const PropertyAddress& address, uint32_t* ioSize, void* data,
                                size_t withheldBytes = 0, bool nullString = false) {
    if (v.isString) {
        if (*ioSize < sizeof(StringRef)) return kBadPropertySizeError;
        StringRef ref = nullString ? nullptr : new ServerString{v.text};
        std::memcpy(data, &ref, sizeof ref);
        *ioSize = sizeof ref;
        return kNoError;
    }
    size_t n = v.bytes.size() - std::min(v.bytes.size(), withheldBytes);
    if (*ioSize < n) {
        if (!isVariableLengthProperty(address.selector)) return kBadPropertySizeError;
        n = *ioSize;
    }
    if (n > 0) std::memcpy(data, v.bytes.data(), n);
    *ioSize = uint32_t(n);
    return kNoError;
}

}  // namespace quill::hal
