#pragma once
// What every view of the console reads from its surroundings: the size scale and the Narrow Strips
// flag. The console's root owns one context; the pieces built inside it find it through their parents
// (the parent they are constructed with) and follow its signals. It is a strip context as well, so the
// channel strips inside the console follow the same scale and narrow flag.

#include "app/strips/strip_context.h"

#include <QWidget>

namespace quill {

class ConsoleContext : public StripContext {
    Q_OBJECT
public:
    explicit ConsoleContext(QWidget* owner, ConsoleMetrics metrics = ConsoleMetrics::base, bool compactStrips = false);

    bool compactStrips() const { return compact(); }
    void setCompactStrips(bool compact) { setCompact(compact); }

    // The nearest console context of `object` or its ancestors; none outside a console.
    static ConsoleContext* find(const QObject* object);
    // The nearest context, or a fixed one at the base scale, wide, for a view outside any console.
    static const ConsoleContext& of(const QObject* object);
    static ConsoleMetrics metricsFor(const QObject* object) { return of(object).metrics(); }
    static bool compactStripsFor(const QObject* object) { return of(object).compactStrips(); }

signals:
    // Either the scale or the narrow flag changed (metricsChanged and compactChanged tell which).
    void changed();
};

}  // namespace quill
