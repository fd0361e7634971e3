/*
 * Keeps copies of the route manager's state and signals when they differ from what was last seen.
 * Health, call mode, clocks and counters are pulled by a tick, which stores a new value before
 * emitting its own signal, so a slot reads the fresh copy. The events log is pushed instead: the
 * manager's hook leads to a reload, while filtering asks the manager's log directly.
 */
#include "app/model/health_store.h"

#include "core/manager/route_manager.h"
#include "platform/dispatch/dispatch.h"

namespace quill {

HealthStore::HealthStore(std::shared_ptr<RouteManager> manager, QObject* parent)
    : QObject(parent), manager_(std::move(manager)) {}

void HealthStore::tick() {
    auto levels = manager_->sampleHealth(dispatch::uptime());
    if (levels != levels_) {
        levels_ = std::move(levels);
        Q_EMIT levelsChanged();
    }
    auto callMode = manager_->callModeKeys();
    if (callMode != callMode_) {
        callMode_ = std::move(callMode);
        Q_EMIT callModeChanged();
    }
    auto clocks = manager_->clockSummaries();
    if (clocks != clocks_) {
        clocks_ = std::move(clocks);
        Q_EMIT clocksChanged();
    }
    // Held by reference, so the counters are copied only when they changed.
    const auto& counters = manager_->routeCounters();
    if (counters != counters_) {
        counters_ = counters;
        Q_EMIT countersChanged();
    }
}

std::optional<RouteHealthLevel> HealthStore::level(std::string_view bundleID, std::string_view deviceUID) const {
    auto it = levels_.find(RouteManager::key(bundleID, deviceUID));
    if (it == levels_.end()) return std::nullopt;
    return it->second;
}

// The log is copied from the parameter before that is moved into manager_; this relies on entries_
// being declared first.
EventStore::EventStore(std::shared_ptr<RouteManager> manager, std::shared_ptr<Clipboard> clipboard, QObject* parent)
    : QObject(parent), entries_(manager->events().entries()), manager_(std::move(manager)),
      clipboard_(std::move(clipboard)), self_(std::make_shared<EventStore*>(this)) {
    // The manager may outlive the store; once self_ is gone the lock fails and the hook does
    // nothing.
    manager_->setOnEvent([weak = std::weak_ptr(self_)](const LoggedEvent&) {
        if (auto self = weak.lock()) (*self)->reload();
    });
}

void EventStore::reload() {
    const auto& log = manager_->events().entries();
    // Equal size alone is not enough: a log that drops one event and gains one keeps its size but
    // ends in another id. The empty test guards both back() calls, as the sizes already match.
    const bool same = log.size() == entries_.size() &&
                      (log.empty() || log.back().id == entries_.back().id);
    if (same) return;
    entries_ = log;
    Q_EMIT entriesChanged();
}

std::vector<LoggedEvent> EventStore::shown(const std::set<EventKind>& kinds, std::string_view text) const {
    return manager_->events().filtered(kinds, text);
}

void EventStore::copy(const std::vector<LoggedEvent>& events) const {
    if (clipboard_) clipboard_->setText(EventLog::text(events));
}

}  // namespace quill
