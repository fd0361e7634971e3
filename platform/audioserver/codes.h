#pragma once
// Four-character codes of the audio server: statuses, selectors, scopes, classes, transports.

#include <cstdint>

namespace quill::hal {

using ObjectID = uint32_t;
using Status = int32_t;
using FourCharCode = uint32_t;

// 'abcd' as a 32-bit code, most significant byte first.
constexpr FourCharCode code(const char (&s)[5]) {
    return (FourCharCode(uint8_t(s[0])) << 24) | (FourCharCode(uint8_t(s[1])) << 16) |
           (FourCharCode(uint8_t(s[2])) << 8) | FourCharCode(uint8_t(s[3]));
}
constexpr Status status(const char (&s)[5]) { return static_cast<Status>(code(s)); }

inline constexpr ObjectID kSystemObjectID = 1;
inline constexpr ObjectID kUnknownObject = 0;

// Statuses.
inline constexpr Status kNoError = 0;
inline constexpr Status kNotRunningError = status("stop");
inline constexpr Status kUnspecifiedError = status("what");
inline constexpr Status kUnknownPropertyError = status("who?");
inline constexpr Status kBadPropertySizeError = status("!siz");
inline constexpr Status kIllegalOperationError = status("nope");
inline constexpr Status kBadObjectError = status("!obj");
inline constexpr Status kBadDeviceError = status("!dev");
inline constexpr Status kBadStreamError = status("!str");
inline constexpr Status kUnsupportedOperationError = status("unop");
inline constexpr Status kPermissionsError = status("!hog");
inline constexpr Status kParamError = -50;
inline constexpr Status kUnsupportedFormatError = status("!dat");
inline constexpr Status kBadDeviceRequestError = status("!req");

// Scopes and elements.
inline constexpr FourCharCode kScopeGlobal = code("glob");
inline constexpr FourCharCode kScopeOutput = code("outp");
inline constexpr FourCharCode kScopeInput = code("inpt");
inline constexpr uint32_t kElementMain = 0;
// Wildcards in listener and fault addresses.
inline constexpr FourCharCode kSelectorWildcard = code("****");
inline constexpr FourCharCode kScopeWildcard = code("****");
inline constexpr uint32_t kElementWildcard = 0xFFFFFFFFu;

// System object.
inline constexpr FourCharCode kDevices = code("dev#");
inline constexpr FourCharCode kDefaultOutputDevice = code("dOut");
inline constexpr FourCharCode kDefaultSystemOutputDevice = code("sOut");
inline constexpr FourCharCode kDefaultInputDevice = code("dIn ");
inline constexpr FourCharCode kProcessObjectList = code("prs#");
inline constexpr FourCharCode kTranslatePIDToProcessObject = code("id2p");
inline constexpr FourCharCode kTapList = code("tps#");
// A file the server keeps for the program that cannot be written now: its path followed by why, as the end
// of a sentence ("/home/u/.local/state/Quillotone/jack-links.json cannot be written because the disk is
// full"); empty when none. A server that keeps no file has none.
inline constexpr FourCharCode kServerFileProblem = code("sfpb");
// Something the server did outside the program's asking that the user is to be told of, in a sentence
// ("The desktop's default output was set to ..."): the oldest one not yet taken, empty when none. Writing
// it (any value) takes that one, and the next one reads.
inline constexpr FourCharCode kServerNotice = code("snot");

// Any object.
inline constexpr FourCharCode kObjectName = code("lnam");
inline constexpr FourCharCode kObjectClass = code("clas");

// Devices.
inline constexpr FourCharCode kDeviceUID = code("uid ");
inline constexpr FourCharCode kTransportType = code("tran");
inline constexpr FourCharCode kStreamConfiguration = code("slay");
inline constexpr FourCharCode kNominalSampleRate = code("nsrt");
inline constexpr FourCharCode kAvailableNominalSampleRates = code("nsr#");
inline constexpr FourCharCode kBufferFrameSize = code("fsiz");
inline constexpr FourCharCode kBufferFrameSizeRange = code("fsz#");
inline constexpr FourCharCode kLatency = code("ltnc");  // devices (scoped) and streams (global)
inline constexpr FourCharCode kSafetyOffset = code("saft");
inline constexpr FourCharCode kStreams = code("stm#");
inline constexpr FourCharCode kIsRunningSomewhere = code("gone");
inline constexpr FourCharCode kCanBeDefaultDevice = code("dflt");
inline constexpr FourCharCode kCanBeDefaultSystemDevice = code("sflt");
inline constexpr FourCharCode kVolumeScalar = code("volm");
inline constexpr FourCharCode kVolumeDecibels = code("vold");
inline constexpr FourCharCode kMute = code("mute");
inline constexpr FourCharCode kIOStreamUsage = code("suse");
inline constexpr FourCharCode kDeviceIsAlive = code("livn");
inline constexpr FourCharCode kProcessorOverload = code("over");

// Streams.
inline constexpr FourCharCode kPhysicalFormat = code("pft ");
inline constexpr FourCharCode kVirtualFormat = code("sfmt");

// Process objects.
inline constexpr FourCharCode kProcessPID = code("ppid");
inline constexpr FourCharCode kProcessBundleID = code("pbid");
inline constexpr FourCharCode kProcessIsRunningOutput = code("piro");
inline constexpr FourCharCode kProcessIsRunningInput = code("piri");
inline constexpr FourCharCode kProcessDevices = code("pdv#");
// The output the desktop's own mixer moved one of the process's tapped streams to (its UID; the default
// output's when the stream was set to follow the default), while nobody took notice of it; empty when
// none. Writing it (any value) takes notice. A server without a mixer of its own has none.
inline constexpr FourCharCode kProcessDesktopMove = code("pmov");

// Taps.
inline constexpr FourCharCode kTapFormat = code("tfmt");
inline constexpr FourCharCode kTapUID = code("tuid");

// Classes.
inline constexpr FourCharCode kClassDevice = code("adev");
inline constexpr FourCharCode kClassAggregateDevice = code("aagg");
inline constexpr FourCharCode kClassStream = code("astr");
inline constexpr FourCharCode kClassProcess = code("clnt");
inline constexpr FourCharCode kClassTap = code("tcls");
inline constexpr FourCharCode kClassSystem = code("asys");

// Transports.
inline constexpr FourCharCode kTransportBuiltIn = code("bltn");
inline constexpr FourCharCode kTransportUSB = code("usb ");
inline constexpr FourCharCode kTransportHDMI = code("hdmi");
inline constexpr FourCharCode kTransportDisplayPort = code("dprt");
inline constexpr FourCharCode kTransportThunderbolt = code("thun");
inline constexpr FourCharCode kTransportFireWire = code("1394");
inline constexpr FourCharCode kTransportPCI = code("pci ");
inline constexpr FourCharCode kTransportBluetooth = code("blue");
inline constexpr FourCharCode kTransportBluetoothLE = code("blea");
inline constexpr FourCharCode kTransportAirPlay = code("airp");
inline constexpr FourCharCode kTransportVirtual = code("virt");
inline constexpr FourCharCode kTransportAggregate = code("grup");
inline constexpr FourCharCode kTransportContinuityWired = code("ccwd");
inline constexpr FourCharCode kTransportContinuityWireless = code("ccwl");
inline constexpr FourCharCode kTransportAVB = code("avb ");
inline constexpr FourCharCode kTransportUnknown = 0;

// Linear PCM format identifier and flags.
inline constexpr FourCharCode kFormatLinearPCM = code("lpcm");
inline constexpr uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kFormatFlagIsBigEndian = 1u << 1;
inline constexpr uint32_t kFormatFlagIsSignedInteger = 1u << 2;
inline constexpr uint32_t kFormatFlagIsPacked = 1u << 3;
inline constexpr uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

// Tap mute behaviours.
inline constexpr int32_t kTapUnmuted = 0;
inline constexpr int32_t kTapMuted = 1;
inline constexpr int32_t kTapMutedWhenTapped = 2;

}  // namespace quill::hal
