#pragma once
// A live copy of the format and latency of every output the console offers. No polling: audio-server
// listeners on each device (and its first output stream) mark it, and one main-queue flush per burst
// re-reads what was marked.

#include "core/hardware/audio_device.h"
#include "core/hardware/device_format.h"
#include "platform/audioserver/audio_server.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quill {

class OutputInfoStore : public QObject {
    Q_OBJECT
public:
    explicit OutputInfoStore(QObject* parent = nullptr);
    ~OutputInfoStore() override;

    // Makes the watched set equal to these devices (the first of a repeated UID counts).
    void track(const std::vector<AudioDevice>& devices);

    const std::map<std::string, DeviceFormat>& formats() const { return formats_; }
    // Called after a flush changed the formats.
    std::function<void()> onChange;

    size_t watchCount() const { return watches_.size(); }

Q_SIGNALS:
    void formatsChanged();

private:
    struct Watch {
        uint32_t id = 0;
        std::string transport;
        hal::ListenerBlock block;
        std::vector<hal::PropertyAddress> deviceAddresses;
        std::vector<std::pair<uint32_t, hal::PropertyAddress>> streamAddresses;
    };

    void changed(const std::string& uid);
    void flush();
    std::shared_ptr<Watch> start(const AudioDevice& device);
    void listenToStreams(Watch& watch);
    void stop(Watch& watch);
    void setFormats(std::map<std::string, DeviceFormat> formats);

    std::map<std::string, DeviceFormat> formats_;
    std::map<std::string, std::shared_ptr<Watch>> watches_;
    std::set<std::string> pending_;
    bool flushQueued_ = false;
    std::shared_ptr<OutputInfoStore*> self_;  // held weakly by listeners and the flush
};

}  // namespace quill
