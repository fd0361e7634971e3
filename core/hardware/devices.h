#pragma once
// The engine's picture of the audio hardware. Every query reads the audio server again (nothing is
// cached) and turns failed reads into fallbacks: a device that vanishes mid-query drops out or reads 0.

#include "core/hardware/audio_device.h"

#include "platform/audioserver/codes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::Devices {

// Every device in the server's order; devices whose UID cannot be read are skipped.
std::vector<AudioDevice> all();
// Absent when the UID cannot be read; a failed name reads "(unnamed)", a failed transport "other".
std::optional<AudioDevice> describe(uint32_t deviceID);
// The devices offered as outputs: with output channels, not aggregate, not ours, not a call app's.
std::vector<AudioDevice> outputs();
// The devices worth an arrival notice: with any channels, not aggregate, not ours, not a call app's.
std::vector<AudioDevice> announceable();
// The virtual devices that call applications install.
bool isCallAppDevice(const AudioDevice& device);
// Any device (aggregates and inputs included) with exactly this UID.
std::optional<AudioDevice> findByUID(std::string_view uid);
// Exact name (any case), then exact UID, then a name containing the fragment (any case).
std::optional<AudioDevice> match(std::string_view fragment, const std::vector<AudioDevice>& devices);
std::optional<AudioDevice> findByNameFragment(std::string_view fragment);
std::optional<AudioDevice> defaultOutput();
double sampleRate(uint32_t deviceID);
int channelCount(uint32_t deviceID, hal::FourCharCode scope);
int streamCount(uint32_t deviceID, hal::FourCharCode scope);
std::string transportName(uint32_t transportCode);

}  // namespace quill::Devices
