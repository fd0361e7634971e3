/*
 * Polls route peaks on the main queue and turns every frame into strip readings, a combined master
 * reading and limiter notes. A poll advances the readings first, publishes the changed cells,
 * derives the master from the same readings and last decides whether to sleep. The store is
 * stopped, polling (a timer exists) or asleep (flag set, no timer); waking applies only to a
 * sleeping store, so a stopped one needs a start. Readings, cells and limiter notes share the
 * lowercased bundle ID as their key.
 */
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
    : QObject(parent), manager_(std::move(manager)), syntheticStrips_(syntheticStrips) {
    // Without a strip count the loop runs zero times. Silent strips are left out here, so a poll
    // never feeds them, and the keys are built once instead of at every poll.
    for (int n = 0; n < syntheticStrips.value_or(0); ++n)
        if (!SyntheticMeters::isSilent(n)) synthetic_.emplace_back(n, SyntheticMeters::key(n));
}

MeterStore::~MeterStore() {
    // The timer's callback holds a bare this, so it has to be cancelled before the store goes.
    if (timer_) timer_->cancel();
}

std::string MeterStore::key(const AppEntry& entry) { return TextCase::lowercased(entry.routeBundleID()); }

void MeterStore::start() {
    if (timer_ || asleep_) return;
    schedule();
}

// Overwrites timer_, so callers must have cancelled and dropped an earlier timer first.
void MeterStore::schedule() {
    asleep_ = false;
    timer_ = dispatch::RepeatingTimer::start(dispatch::mainQueue(), interval_, [this] { tick(); });
}

void MeterStore::wakeIfLive() {
    // The peaks are read last, so a store that is awake, or has another reason to wake, skips that
    // read.
    if (asleep_ && (syntheticStrips_ || visualsOpen_ || !manager_->readAllStereoPeaks().empty())) schedule();
}

void MeterStore::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    asleep_ = false;
    readings_.clear();
    // Cells are silenced, not removed: views may still hold their pointers. Those already silent
    // send no signal.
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
    // A started store gets a fresh timer, which also wakes a sleeping one so the visuals are
    // polled; a stopped store stays stopped.
    if (timer_ || asleep_) {
        if (timer_) timer_->cancel();
        timer_.reset();
        schedule();
    }
}

// Makes the cell on first request and seeds it from the current reading, so a view that arrives
// late does not show silence until the next change. Cells stay in the map as children of the
// store, so the pointer lasts as long as the store.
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

// The stored reading is cleared as well as the cell, because the next poll advances from the
// stored one and would otherwise bring the clip mark back.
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
    // The poll runs 20 times a second: its maps and lists keep their room from one poll to the next.
    if (syntheticStrips_) {
        for (const auto& [n, k] : synthetic_) fresh_[k] = SyntheticMeters::channels(n, now);
    } else {
        fresh_ = manager_->readAllStereoPeaks();
    }
    // The list is local while signals go out, so a slot that runs another poll cannot alter the
    // list being walked. Handing it back afterwards keeps its capacity.
    std::vector<std::pair<StripMeterCell*, StripReading>> publish = std::move(publish_);
    publish.clear();
    // Every change is gathered before any is published: a view that hears one sees the whole new frame.
    StripMeterTick::advance(readings_, fresh_, StripMeterTick::decay(interval_), now,
                            [&](const std::string& k, const StripReading& reading) {
                                // A strip without a cell has no listener to tell; its reading is
                                // still kept for a later cell.
                                if (auto c = cells_.find(k); c != cells_.end()) publish.emplace_back(c->second, reading);
                            });
    for (const auto& [cell, reading] : publish) cell->setReading(reading);
    publish_ = std::move(publish);
    noteLimiter(readings_, now);

    levels_.clear();
    for (const auto& [k, reading] : readings_) levels_.push_back(channelsOf(reading));
    const MasterLevel::Channels combined = MasterLevel::combine(levels_);
    // Starts from the last master, since the glows carry state from poll to poll; only the levels
    // are replaced outright.
    MasterReading next = master_;
    next.left = combined.left;
    next.right = combined.right;
    next.glowLeft.update(combined.left, now, MeterGlow::redZoneDB);
    next.glowRight.update(combined.right, now, MeterGlow::redZoneDB);
    if (!(next == master_)) setMaster(next);

    if (visualsOpen_) visuals_ = manager_->visualsSnapshot(visualsSource_);

    // Nothing left to move a meter until a route goes live: sleep instead of polling silence.
    if (!syntheticStrips_ && !visualsOpen_ && fresh_.empty() && readings_.empty() && master_ == MasterReading{} && timer_) {
        // The timer_ test above keeps a poll run on a stopped store from marking it asleep, after
        // which start would return without scheduling.
        timer_->cancel();
        timer_.reset();
        asleep_ = true;
    }
}

void MeterStore::noteLimiter(const StripReadings& frame, double now) {
    // The gate reports nothing while the same limiters stay lit, so it is asked only when they change.
    size_t litCount = 0;
    bool known = true;
    for (const auto& [k, reading] : frame) {
        if (!reading.glow.clipped) continue;
        ++litCount;
        known = known && limiterEvents_.lit.count(k) != 0;
    }
    // All known and equal in number means the same set. With a and b lit before, a frame with only
    // a counts 1 against 2, and a frame with a and c finds c unknown, so both go on to the gate.
    if (known && litCount == limiterEvents_.lit.size()) return;
    std::set<std::string> lit;
    for (const auto& [k, reading] : frame)
        if (reading.glow.clipped) lit.insert(k);
    for (const auto& k : limiterEvents_.update(lit, now)) {
        // The key itself is the fallback name when no saved route matches; otherwise the first
        // match wins.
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
