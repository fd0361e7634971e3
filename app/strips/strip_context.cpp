/*
 * Gives views the scale and narrow flag of their nearest context, and holds one application's
 * current row. Model signals run follow(), which looks the row up by id. It passes the match to
 * set(), which tells the holder of a change.
 */
#include "app/strips/strip_context.h"

#include "app/model/audio_model.h"

namespace quill {

StripContext::StripContext(QObject* owner, ConsoleMetrics metrics, bool compact)
    : ConsoleMetricsSource(owner), compact_(compact) {
    setMetrics(metrics);
}

void StripContext::setCompact(bool compact) {
    if (compact == compact_) return;
    compact_ = compact;
    emit compactChanged(compact_);
}

StripContext* StripContext::of(const QObject* object) { return qobject_cast<StripContext*>(ConsoleMetricsSource::of(object)); }

bool StripContext::compactFor(const QObject* object) {
    auto* context = of(object);
    return context && context->compact();
}

StripEntry::StripEntry(AudioModel& model, AppEntry entry, QObject* parent)
    : QObject(parent), model_(model), entry_(std::move(entry)) {
    for (auto signal : {&AudioModel::playingChanged, &AudioModel::openAppsChanged, &AudioModel::notRunningChanged})
        connect(&model_, signal, this, &StripEntry::follow);
}

void StripEntry::set(const AppEntry& entry) {
    if (entry == entry_) return;
    // The new row is in place before the callback runs, so get() inside it gives the new row and
    // `before` the old one.
    const AppEntry before = std::exchange(entry_, entry);
    if (changed_) changed_(before);
}

void StripEntry::follow() {
    for (const auto* list : {&model_.playing(), &model_.openApps(), &model_.notRunning()})
        for (const AppEntry& e : *list)
            if (e.id() == entry_.id()) return set(e);
}

}  // namespace quill
