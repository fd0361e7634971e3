#pragma once
// Observable copies of engine state for the views: route health sampled once a second, and the events
// log, copied whenever the engine notes an event.

#include "app/model/desktop_services.h"
#include "core/manager/route_health.h"
#include "core/state/event_log.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill {

class RouteManager;

class HealthStore : public QObject {
    Q_OBJECT
public:
    explicit HealthStore(std::shared_ptr<RouteManager> manager, QObject* parent = nullptr);

    // Samples every live route at the current uptime and republishes what changed.
    void tick();
    std::optional<RouteHealthLevel> level(std::string_view bundleID, std::string_view deviceUID) const;

    const std::map<std::string, RouteHealthLevel>& levels() const { return levels_; }
    const std::set<std::string>& callMode() const { return callMode_; }
    const std::map<std::string, std::string>& clocks() const { return clocks_; }
    const std::map<std::string, RouteCounters>& counters() const { return counters_; }

Q_SIGNALS:
    void levelsChanged();
    void callModeChanged();
    void clocksChanged();
    void countersChanged();

private:
    std::map<std::string, RouteHealthLevel> levels_;
    std::set<std::string> callMode_;
    std::map<std::string, std::string> clocks_;
    std::map<std::string, RouteCounters> counters_;
    std::shared_ptr<RouteManager> manager_;
};

class EventStore : public QObject {
    Q_OBJECT
public:
    // Copies the log and takes over the manager's event hook (one event store per manager).
    EventStore(std::shared_ptr<RouteManager> manager, std::shared_ptr<Clipboard> clipboard, QObject* parent = nullptr);

    void reload();
    const std::vector<LoggedEvent>& entries() const { return entries_; }
    std::vector<LoggedEvent> shown(const std::set<EventKind>& kinds, std::string_view text) const;
    // The events as text lines, oldest first, on the clipboard.
    void copy(const std::vector<LoggedEvent>& events) const;

Q_SIGNALS:
    void entriesChanged();

private:
    std::vector<LoggedEvent> entries_;
    std::shared_ptr<RouteManager> manager_;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<EventStore*> self_;  // held weakly by the manager's hook
};

}  // namespace quill
