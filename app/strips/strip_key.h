#pragma once
// The base of the strips' small keys: a machined console key whose label is drawn at the console's
// scale, that reads the keyboard modifiers of the click that pressed it, and that gives assistive
// technology a label, a value and a hint of its own.

#include "app/kit/chrome.h"
#include "app/kit/state/console_metrics.h"
#include "app/model/app_entry.h"

#include <QAbstractButton>
#include <QAccessibleWidget>

namespace quill {

class StripKey : public QAbstractButton {
    Q_OBJECT
public:
    explicit StripKey(QWidget* parent = nullptr);

    const ConsoleButtonStyle& buttonStyle() const { return style_; }
    const ConsoleMetrics& metrics() const { return metrics_; }
    void setMetrics(const ConsoleMetrics& metrics);

    // What assistive technology reads; the tooltip carries the help text.
    virtual QString accessibleLabel() const = 0;
    virtual QString accessibleValue() const { return {}; }
    virtual QString accessibleHint() const { return {}; }
    QString helpText() const { return toolTip(); }

    // The modifiers of the click being handled (keyboard activation: those held now).
    Qt::KeyboardModifiers clickModifiers() const { return clickModifiers_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static QMargins shadowMargins() { return ConsoleKey::shadowMargins(); }

protected:
    void setButtonStyle(const ConsoleButtonStyle& style);
    // The tint, read at every paint so the key follows the sky switch.
    virtual Color tint() const;
    // The label's own size, before the key's padding and shadow room.
    virtual QSizeF labelSize() const = 0;
    virtual void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) = 0;
    // Called when the metrics change.
    virtual void restyle() {}
    QRectF faceRect() const;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    ConsoleButtonStyle style_;
    ConsoleMetrics metrics_;
    Qt::KeyboardModifiers clickModifiers_;
};

class AudioModel;
class StripEntry;

// A strip key that acts for one application: it follows the application's row through the model's
// publications (or takes the row its owner hands in) and refreshes itself when the row changed.
class EntryKey : public StripKey {
    Q_OBJECT
public:
    EntryKey(AudioModel& model, const AppEntry& entry, QWidget* parent);
    const AppEntry& entry() const;
    void setEntry(const AppEntry& entry);

protected:
    // Texts and style from the row and the model; each key calls it at the end of its constructor.
    virtual void refresh() {}
    AudioModel& model_;

private:
    StripEntry* entry_;
};

// The small compact key of the strips (radius 5).
inline ConsoleButtonStyle smallKeyStyle(bool lit) { return ConsoleButtonStyle{lit, std::nullopt, 5, true}; }

class StripKeyAccessible : public QAccessibleWidget {
public:
    explicit StripKeyAccessible(StripKey* key);
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    StripKey* key() const { return static_cast<StripKey*>(widget()); }
};

// Installs the factory that gives the strips' keys their accessibility interface (once per process).
// A typed-value field carrying the property below is hidden from assistive technology except while open.
void installStripAccessibility();
inline constexpr const char* hiddenReadoutProperty = "quillHiddenUnlessEditing";
// A widget carrying this property is hidden from assistive technology.
inline constexpr const char* decorationProperty = "quillDecoration";

}  // namespace quill
