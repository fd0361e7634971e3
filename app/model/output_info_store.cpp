/*
 * Keeps one watch per output UID and a map of formats that follows the watches. Tracking
 * reconciles the watches with a device list and reads new devices at once; later, listeners mark a
 * UID and a queued flush re-reads it. Both paths edit a copy and publish it only if it differs,
 * but only the flush calls onChange. Listeners and flush run on the main queue and nothing locks
 * the maps, so tracking belongs on the main thread too.
 */
#include "app/model/output_info_store.h"

#include "core/hardware/ca_property.h"
#include "platform/dispatch/dispatch.h"

namespace quill {

OutputInfoStore::OutputInfoStore(QObject* parent)
    : QObject(parent), self_(std::make_shared<OutputInfoStore*>(this)) {}

OutputInfoStore::~OutputInfoStore() {
    // Dropped first, so a callback or flush still queued finds no store.
    self_.reset();
    for (auto& [uid, watch] : watches_) stop(*watch);
}

void OutputInfoStore::setFormats(std::map<std::string, DeviceFormat> formats) {
    formats_ = std::move(formats);
    Q_EMIT formatsChanged();
}

void OutputInfoStore::track(const std::vector<AudioDevice>& devices) {
    std::map<std::string, const AudioDevice*> byUID;
    for (const auto& d : devices) byUID.emplace(d.uid, &d);
    auto copy = formats_;
    for (auto it = watches_.begin(); it != watches_.end();) {
        auto d = byUID.find(it->first);
        // Listeners belong to the device id, not the UID. If a UID moves from id 40 to 52, its
        // watch is stopped and erased here, and the loop below starts a new one on 52.
        if (d == byUID.end() || d->second->id != it->second->id) {
            stop(*it->second);
            copy.erase(it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& d : devices) {
        // Skips watches that were kept, and also the second device of a repeated UID.
        if (watches_.count(d.uid)) continue;
        watches_.emplace(d.uid, start(d));
        if (auto format = Devices::format(d.id, d.transport)) {
            copy[d.uid] = *format;
        } else {
            copy.erase(d.uid);
        }
    }
    if (copy != formats_) setFormats(std::move(copy));
}

std::shared_ptr<OutputInfoStore::Watch> OutputInfoStore::start(const AudioDevice& device) {
    auto watch = std::make_shared<Watch>();
    watch->id = device.id;
    watch->transport = device.transport;
    // Captures the UID, not the watch: the watch owns this block, so holding it here would be a
    // cycle.
    watch->block = hal::makeListener([weak = std::weak_ptr(self_), uid = device.uid](uint32_t, const hal::PropertyAddress*) {
        if (auto self = weak.lock()) (*self)->changed(uid);
    });
    for (const auto& [selector, scope] : Devices::formatSelectors) {
        hal::PropertyAddress address = CAProperty::address(selector, scope);
        if (!CAProperty::has(device.id, address)) continue;
        // Only listeners that were really added are recorded, so stop removes exactly those.
        if (hal::server().addPropertyListener(device.id, address, &dispatch::mainQueue(), watch->block) == hal::kNoError)
            watch->deviceAddresses.push_back(address);
    }
    listenToStreams(*watch);
    return watch;
}

void OutputInfoStore::listenToStreams(Watch& watch) {
    // Old stream listeners go first: this runs again at each flush of the device, when the first
    // stream may be another one, and they would otherwise pile up.
    for (const auto& [stream, address] : watch.streamAddresses)
        hal::server().removePropertyListener(stream, address, &dispatch::mainQueue(), watch.block);
    watch.streamAddresses.clear();
    std::vector<uint32_t> streams;
    try {
        streams = CAProperty::array<uint32_t>(watch.id, CAProperty::address(hal::kStreams, hal::kScopeOutput));
    } catch (const std::exception&) {
        // The device listeners stay in place, so a later change tries the streams again.
        return;
    }
    if (streams.empty()) return;
    const uint32_t first = streams.front();
    for (hal::FourCharCode selector : {hal::kPhysicalFormat, hal::kLatency}) {
        hal::PropertyAddress address = CAProperty::address(selector);
        if (!CAProperty::has(first, address)) continue;
        if (hal::server().addPropertyListener(first, address, &dispatch::mainQueue(), watch.block) == hal::kNoError)
            watch.streamAddresses.emplace_back(first, address);
    }
}

void OutputInfoStore::stop(Watch& watch) {
    // The server may already be gone when the store is destroyed at exit.
    if (auto server = hal::sharedServer()) {
        for (const auto& address : watch.deviceAddresses)
            server->removePropertyListener(watch.id, address, &dispatch::mainQueue(), watch.block);
        for (const auto& [stream, address] : watch.streamAddresses)
            server->removePropertyListener(stream, address, &dispatch::mainQueue(), watch.block);
    }
    watch.deviceAddresses.clear();
    watch.streamAddresses.clear();
}

void OutputInfoStore::changed(const std::string& uid) {
    pending_.insert(uid);
    // Three marks before the flush runs still queue one flush, and a UID marked twice is read
    // once.
    if (flushQueued_) return;
    flushQueued_ = true;
    dispatch::mainQueue().async([weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) (*self)->flush();
    });
}

void OutputInfoStore::flush() {
    // The flag and the marks are reset before the reading starts, so a mark made meanwhile queues
    // a new flush instead of being lost.
    flushQueued_ = false;
    std::set<std::string> taken;
    taken.swap(pending_);
    auto copy = formats_;
    for (const auto& uid : taken) {
        auto it = watches_.find(uid);
        // The device may have been untracked between its mark and this flush.
        if (it == watches_.end()) continue;
        listenToStreams(*it->second);
        if (auto format = Devices::format(it->second->id, it->second->transport)) {
            copy[uid] = *format;
        } else {
            copy.erase(uid);
        }
    }
    if (copy == formats_) return;
    setFormats(std::move(copy));
    if (onChange) onChange();
}

}  // namespace quill
