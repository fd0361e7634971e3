/*
 * Joins the scale signal and the narrow-flag signal into one `changed`, and looks a context up
 * from any object.
 */
#include "app/console/console_context.h"

namespace quill {

ConsoleContext::ConsoleContext(QWidget* owner, ConsoleMetrics metrics, bool compactStrips)
    : StripContext(owner, metrics, compactStrips) {
    connect(this, &ConsoleMetricsSource::metricsChanged, this, &ConsoleContext::changed);
    connect(this, &StripContext::compactChanged, this, &ConsoleContext::changed);
}

ConsoleContext* ConsoleContext::find(const QObject* object) {
    return qobject_cast<ConsoleContext*>(ConsoleMetricsSource::of(object));
}

const ConsoleContext& ConsoleContext::of(const QObject* object) {
    if (auto* context = find(object)) return *context;
    // Made on first use, shared by every caller and never deleted; being const, it keeps its base
    // values.
    static ConsoleContext* fallback = new ConsoleContext(nullptr);
    return *fallback;
}

}  // namespace quill
