#pragma once
// What every strip view reads from its surroundings: the console's scale and the Narrow Strips flag.
// The console's root owns one context for the whole strips area; the tray's set-up popover owns its
// own with narrow off. Views find the nearest context among their ancestors (through the parent they
// are built with); a view outside any context draws at the base scale, wide.
//
// StripEntry keeps one application's published row current for a view that holds it: the views
// follow the model's republished lists by the application's id, so a key built once (a strip's, or a
// menu-bar mixer row's) always acts on the row the model holds now.

#include "app/kit/state/console_metrics.h"
#include "app/model/app_entry.h"

#include <QObject>
#include <functional>

namespace quill {

class AudioModel;

class StripContext : public ConsoleMetricsSource {
    Q_OBJECT
public:
    explicit StripContext(QObject* owner, ConsoleMetrics metrics = ConsoleMetrics::base, bool compact = false);

    bool compact() const { return compact_; }
    void setCompact(bool compact);

    // The nearest context of `object` or its ancestors; none outside one.
    static StripContext* of(const QObject* object);
    static ConsoleMetrics metricsFor(const QObject* object) { return ConsoleMetricsSource::metricsFor(object); }
    static bool compactFor(const QObject* object);

signals:
    void compactChanged(bool compact);

private:
    bool compact_;
};

// Follows one application's row through the model's publications. `changed` runs after the held row
// was replaced by a different one; a row that left every list is kept as it was.
class StripEntry : public QObject {
    Q_OBJECT
public:
    StripEntry(AudioModel& model, AppEntry entry, QObject* parent);
    const AppEntry& get() const { return entry_; }
    // A row handed in by the owner (the strips area rebuilding a strip); `changed` runs when it differs.
    void set(const AppEntry& entry);
    void onChange(std::function<void(const AppEntry& before)> changed) { changed_ = std::move(changed); }

private:
    void follow();
    AudioModel& model_;
    AppEntry entry_;
    std::function<void(const AppEntry&)> changed_;
};

}  // namespace quill
