#include "app/model/meter_store.h"

#include "core/hardware/text_case.h"
#include "core/manager/route_manager.h"
#include "core/state/synthetic_meters.h"

#include <set>

namespace quill {

namespace {

MasterLevel::Channels channelsOf(const StripReading& reading) { return {reading.left, reading.right}; }

}  // namespace

MeterStore::MeterStore(std::shared_ptr<RouteManager> manager, std::optional<int> syntheticStrips, QObject* parent)
    : QObject(parent), manager_(std::move(manager)), syntheticStrips_(syntheticStrips) {}

MeterStore::~MeterStore() {
    if (timer_) timer_->cancel();
}

std::string MeterStore::key(const AppEntry& entry) { return TextCase::lowercased(entry.routeBundleID()); }

void MeterStore::start() {
    if (timer_ || asleep_) return;
    schedule();
}

void MeterStore::schedule() {
    asleep_ = false;
    timer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), interval_, [this] { tick(); });
}

void MeterStore::wakeIfLive() {
    if (asleep_ && (syntheticStrips_ || visualsOpen_ || !manager_->readAllStereoPeaks().empty())) schedule();
}

void MeterStore::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    asleep_ = false;
    readings_.clear();
    for (auto& [k, cell] : cells_)
        if (!(cell->reading() == StripReading::silent)) cell->setReading(StripReading::silent);
    if (!(master_ == MasterReading{})) setMaster(MasterReading{});
    visuals_ = VisualsSnapshot::empty();
}

void MeterStore::setVisualsOpen(bool open) {
    if (open == visualsOpen_) return;
    visualsOpen_ = open;
    manager_->setVisualsAnalysis(open);
    interval_ = defaultInterval;
    if (!open) visuals_ = VisualsSnapshot::empty();
    if (timer_ || asleep_) {
        if (timer_) timer_->cancel();
        timer_.reset();
        schedule();
    }
}

StripMeterCell* MeterStore::cell(const AppEntry& entry) {
    const std::string k = key(entry);
    if (auto it = cells_.find(k); it != cells_.end()) return it->second;
    auto r = readings_.find(k);
    auto* made = new StripMeterCell(r != readings_.end() ? r->second : StripReading::silent, this);
    cells_.emplace(k, made);
    return made;
}

float MeterStore::level(const AppEntry& entry) const {
    auto r = readings_.find(key(entry));
    return r != readings_.end() ? r->second.level() : 0.0f;
}

MasterLevel::Channels MeterStore::stereoLevel(const AppEntry& entry) const {
    auto r = readings_.find(key(entry));
    return r != readings_.end() ? channelsOf(r->second) : MasterLevel::Channels{};
}

MeterGlow MeterStore::glow(const AppEntry& entry) const {
    auto r = readings_.find(key(entry));
    return r != readings_.end() ? r->second.glow : MeterGlow{};
}

void MeterStore::clearClip(const AppEntry& entry) {
    const std::string k = key(entry);
    auto r = readings_.find(k);
    if (r == readings_.end()) return;
    r->second.glow.clearClip();
    if (auto c = cells_.find(k); c != cells_.end() && !(c->second->reading() == r->second))
        c->second->setReading(r->second);
}

void MeterStore::clearMasterClip() {
    MasterReading m = master_;
    m.glowLeft.clearClip();
    m.glowRight.clearClip();
    if (!(m == master_)) setMaster(m);
}

void MeterStore::setMaster(const MasterReading& reading) {
    master_ = reading;
    Q_EMIT masterChanged();
}

void MeterStore::tick() {
    // Uptime, not the wall clock: a clock change must not freeze or skip the glows.
    const double now = dispatch::uptime();
    StripPeaks fresh = syntheticStrips_ ? SyntheticMeters::peaks(*syntheticStrips_, now) : StripPeaks{};
    if (!syntheticStrips_) {
        for (auto& [k, channels] : manager_->readAllStereoPeaks()) fresh.emplace(k, channels);
    }
    StripReadings frame =
        StripMeterTick::step(readings_, fresh, StripMeterTick::decay(interval_), now);
    const std::set<std::string> changed = StripMeterTick::changedKeys(readings_, frame);
    readings_ = std::move(frame);
    for (const auto& k : changed) {
        auto c = cells_.find(k);
        if (c == cells_.end()) continue;
        auto r = readings_.find(k);
        c->second->setReading(r != readings_.end() ? r->second : StripReading::silent);
    }
    noteLimiter(readings_, now);

    std::vector<MasterLevel::Channels> levels;
    levels.reserve(readings_.size());
    for (const auto& [k, reading] : readings_) levels.push_back(channelsOf(reading));
    const MasterLevel::Channels combined = MasterLevel::combine(levels);
    MasterReading next = master_;
    next.left = combined.left;
    next.right = combined.right;
    next.glowLeft.update(combined.left, now, MeterGlow::redZoneDB);
    next.glowRight.update(combined.right, now, MeterGlow::redZoneDB);
    if (!(next == master_)) setMaster(next);

    if (visualsOpen_) visuals_ = manager_->visualsSnapshot(visualsSource_);

    // Nothing left to move a meter until a route goes live: sleep instead of polling silence.
    if (!syntheticStrips_ && !visualsOpen_ && fresh.empty() && readings_.empty() && master_ == MasterReading{} && timer_) {
        timer_->cancel();
        timer_.reset();
        asleep_ = true;
    }
}

void MeterStore::noteLimiter(const StripReadings& frame, double now) {
    std::set<std::string> lit;
    for (const auto& [k, reading] : frame)
        if (reading.glow.clipped) lit.insert(k);
    for (const auto& k : limiterEvents_.update(lit, now)) {
        std::string name = k;
        for (const auto& route : manager_->settings().file().routes) {
            if (TextCase::lowercased(route.bundleID) == k) {
                name = route.displayName;
                break;
            }
        }
        manager_->note(EventKind::level, name + ": the limiter is holding its peaks at the ceiling (turn it down to stop it)");
    }
}

}  // namespace quill
