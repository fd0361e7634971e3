/*
 * Wraps the audio server's property calls and turns failed statuses into exceptions. The size and
 * string reads pass their status through check(), which throws a CAError for anything but 0, so a
 * caller gets either a usable value or an exception; has() simply returns the server's answer.
 */
#include "core/hardware/ca_property.h"

namespace quill {

std::string fourCC(int32_t status) {
    auto u = static_cast<uint32_t>(status);
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) {
        // Takes the highest byte first: 560947818 is 0x216F626A and gives '!obj'. For -50 the
        // first byte is 255, so the result is the decimal "-50".
        auto byte = static_cast<uint8_t>(u >> (24 - 8 * i));
        if (byte < 32 || byte > 126) return std::to_string(status);
        text[size_t(i)] = char(byte);
    }
    return "'" + text + "'";
}

// Members are initialised in declaration order, so description_ can read text_; the parameter text
// has already been moved from by then.
CAError::CAError(Kind kind, std::string text, int32_t status)
    : kind_(kind), text_(std::move(text)), status_(status),
      description_(kind == Kind::status ? text_ + " failed: " + std::to_string(status) + " (" + fourCC(status) + ")"
                                        : text_) {}

CAError CAError::status(std::string label, int32_t status) { return CAError(Kind::status, std::move(label), status); }

CAError CAError::message(std::string text) { return CAError(Kind::message, std::move(text), 0); }

std::string CAError::description() const { return description_; }

void check(const std::string& label, int32_t status) {
    if (status != 0) throw CAError::status(label, status);
}

namespace CAProperty {

hal::PropertyAddress address(hal::FourCharCode selector, hal::FourCharCode scope, uint32_t element) {
    return hal::PropertyAddress{selector, scope, element};
}

bool has(hal::ObjectID object, const hal::PropertyAddress& address) { return hal::server().hasProperty(object, address); }

uint32_t dataSize(hal::ObjectID object, const hal::PropertyAddress& address) {
    uint32_t size = 0;
    check("AudioObjectGetPropertyDataSize", hal::server().getPropertyDataSize(object, address, 0, nullptr, &size));
    return size;
}

std::string string(hal::ObjectID object, const hal::PropertyAddress& address) {
    hal::StringRef ref = nullptr;
    uint32_t size = sizeof ref;
    check("AudioObjectGetPropertyData[string]", hal::server().getPropertyData(object, address, 0, nullptr, &size, &ref));
    if (ref == nullptr) throw CAError::message("null string property");
    // The text must be copied before the reference is released on the next line.
    std::string text = ref->text;
    hal::releaseString(ref);
    return text;
}

}  // namespace CAProperty

}  // namespace quill
