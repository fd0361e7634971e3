// "Set All Outputs to 48k": every output that can take the show rate is switched, one device at a
// time, with its routes faded out around the switch and rebuilt at the new rate.

#include "core/manager/route_manager.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "core/route/route.h"

#include <cmath>

namespace quill {

namespace {

// In seconds. Both waits poll at this step, so the silence wait makes about 15 checks (0.3 / 0.02)
// and the rate wait about 50 before giving up.
constexpr double pollInterval = 0.02;
constexpr double silenceTimeout = 0.3;
constexpr double rateTimeout = 1.0;

// Rates are doubles, so half a hertz of slack stands in for equality: at a show rate of 48000,
// 47999.8 passes and 44100 does not.
bool atShowRate(double rate) { return std::fabs(rate - SampleRates::showRate) < 0.5; }

}  // namespace

// Returns as soon as the first step is queued; the sentence is a forecast, and the switching goes
// on from the main queue.
std::string RouteManager::setAllOutputsToShowRate() {
    if (showLock()) {
        const std::string refused = "Set All Outputs to 48k: not while Show Lock is on (each device restarts)";
        note(EventKind::system, refused);
        return refused;
    }
    const std::vector<AudioDevice> outputs = Devices::outputs();
    std::vector<RateDevice> described;
    described.reserve(outputs.size());
    for (const auto& d : outputs) described.push_back(SampleRates::describe(d));
    // The loop below pairs plan[i] with outputs[i], so the plan has to keep the order and length
    // of the described list.
    const auto plan = SampleRates::plan(described);
    // The sentence tells what will be tried; a device that then refuses is reported when the run ends.
    const std::string sentence = SampleRates::summary(plan, {});
    note(EventKind::system, sentence);

    std::vector<AudioDevice> toSwitch;
    for (size_t i = 0; i < plan.size(); ++i)
        if (plan[i].action == RateAction::set) toSwitch.push_back(outputs[i]);
    // Set before switchRates, which reads and clears both at once when there is nothing to switch.
    ratePlan_ = plan;
    rateFailed_.clear();
    switchRates(std::move(toSwitch));
    return sentence;
}

// The front of the list is the device in hand. Each round runs awaitSilence, switchDevice and
// awaitRate, which drops the front and calls back here: [A, B] becomes [B], then the empty list
// that ends the run.
void RouteManager::switchRates(std::vector<AudioDevice> devices) {
    if (devices.empty()) {
        // The outcome, with every device that did not take the rate under "Failed".
        if (!rateFailed_.empty()) note(EventKind::system, SampleRates::summary(ratePlan_, rateFailed_));
        ratePlan_.clear();
        rateFailed_.clear();
        return;
    }
    const AudioDevice& device = devices.front();
    std::vector<std::shared_ptr<Route>> affected;
    // The copied pointers keep these routes alive through the wait, even if a reconcile pass takes
    // them out of live_ meanwhile.
    for (const auto& [k, route] : live_)
        if (route->destinationID() == device.id) affected.push_back(route);
    rateSwitching_.insert(device.id);
    for (const auto& route : affected) route->fadeOut();
    awaitSilence(std::move(devices), std::move(affected), dispatch::now() + silenceTimeout);
}

void RouteManager::awaitSilence(std::vector<AudioDevice> devices, std::vector<std::shared_ptr<Route>> affected,
                                double deadline) {
    std::weak_ptr<RouteManager> weak = weakSelf();
    // Only a weak pointer is captured, so a pending poll does not keep the manager alive; if the
    // manager has gone, the run simply stops.
    dispatch::mainQueue().asyncAfter(pollInterval, [weak, devices = std::move(devices),
                                                    affected = std::move(affected), deadline]() mutable {
        auto self = weak.lock();
        if (!self) return;
        // An inactive route counts as silent, as it may never finish a fade. With no affected
        // routes the test is true at the first poll.
        const bool silent = std::all_of(affected.begin(), affected.end(),
                                        [](const auto& r) { return r->isFadedOut() || !r->isActive(); });
        // The deadline is passed on unchanged, so polling cannot extend it. Once it has passed,
        // the switch goes ahead even if a route is still fading.
        if (!silent && dispatch::now() < deadline) {
            self->awaitSilence(std::move(devices), std::move(affected), deadline);
            return;
        }
        self->switchDevice(std::move(devices), std::move(affected));
    });
}

void RouteManager::switchDevice(std::vector<AudioDevice> devices, std::vector<std::shared_ptr<Route>> affected) {
    const AudioDevice& device = devices.front();
    // A refusal does not end the run: the routes are already faded out and still need the rebuild,
    // and awaitRate records the device as failed if its rate stays different.
    try {
        SampleRates::setNominalRate(device.id, SampleRates::showRate);
    } catch (const CAError& error) {
        note(EventKind::error, "could not set " + device.name + " to 48k: " + error.description());
    }
    // Routes are matched by pointer, so one replaced or dropped during the fade is left alone. The
    // stored reason lets rebuildReason act on the mark even under Show Lock.
    for (const auto& [k, route] : live_) {
        if (std::find(affected.begin(), affected.end(), route) == affected.end()) continue;
        forceRebuild_.insert(k);
        rebuildReasons_[k] = "sample rate changed";
    }
    awaitRate(std::move(devices), dispatch::now() + rateTimeout);
}

void RouteManager::awaitRate(std::vector<AudioDevice> devices, double deadline) {
    std::weak_ptr<RouteManager> weak = weakSelf();
    dispatch::mainQueue().asyncAfter(pollInterval, [weak, devices = std::move(devices), deadline]() mutable {
        auto self = weak.lock();
        if (!self) return;
        const AudioDevice device = devices.front();
        // The device is asked for its actual rate, because a set call that returned normally does
        // not prove that the change has taken effect.
        const bool switched = atShowRate(Devices::sampleRate(device.id));
        if (!switched && dispatch::now() < deadline) {
            self->awaitRate(std::move(devices), deadline);
            return;
        }
        // Refused, or not there within the wait: either way the device is not at 48k.
        if (!switched) self->rateFailed_.push_back(device.name);
        self->rateSwitching_.erase(device.id);
        // Runs for a refused device too, since its routes are waiting to be rebuilt. It comes
        // before the next device is started, so this one's routes are dealt with before others are
        // faded.
        self->reconcile();
        devices.erase(devices.begin());
        self->switchRates(std::move(devices));
    });
}

}  // namespace quill
