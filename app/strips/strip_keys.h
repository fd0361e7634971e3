#pragma once
// The strip's keys: mute and solo (under the readout; the mute key also in each row of the menu-bar
// mixer), the balance row above the fader, and the header's clear-solo key. Each reads the model and makes one model call; who is
// silenced, solo-safe and linked is the model's rule. The keys follow their application's row through
// the model's publications (StripEntry), so they never act on a stale row.

#include "app/kit/controls.h"
#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_key.h"

class QMenu;
class QAction;

namespace quill {

class AudioModel;

// "M": mutes or unmutes the application (and, unless Ctrl is held, its link partners: the model's rule).
// Draws at the scale of the nearest strip context of its parent, or at the base scale outside one.
class MuteKey : public EntryKey {
    Q_OBJECT
public:
    MuteKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    bool muted() const { return entry().muted(); }
    bool linked() const;
    // "Mute <name>" or "Unmute <name>".
    QString text() const;

    QString accessibleLabel() const override { return text(); }
    QString accessibleValue() const override;

protected:
    Color tint() const override;
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;

private:
    void refresh() override;
};

// "S": solos the application; Alt on the click solos it alone (or unsolos it when it already is the
// only one). Its context menu holds the "Solo Safe" toggle. While another application's solo silences
// this one, the key shows a dashed yellow outline.
class SoloKey : public EntryKey {
    Q_OBJECT
public:
    SoloKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    bool soloed() const;
    bool safe() const;
    bool silenced() const;
    QString help() const;

    QString accessibleLabel() const override;
    QString accessibleValue() const override;
    QString accessibleHint() const override;
    // The context menu's toggle, as the menu shows it.
    QMenu* menu() const { return menu_; }
    QAction* soloSafeAction() const { return soloSafe_; }

protected:
    Color tint() const override;
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh() override;
    QMenu* menu_;
    QAction* soloSafe_;
};

// The header's "SOLO" key: lit while anything is soloed, disabled otherwise; a click clears every solo.
class ClearSoloButton : public StripKey {
    Q_OBJECT
public:
    explicit ClearSoloButton(AudioModel& model, QWidget* parent = nullptr);
    bool active() const;
    int count() const;
    QString accessibleLabel() const override { return QStringLiteral("Clear solo"); }
    QString accessibleValue() const override;

protected:
    Color tint() const override;
    QSizeF labelSize() const override;
    void paintLabel(QPainter& painter, const QRectF& face, const QColor& ink) override;

private:
    void refresh();
    AudioModel& model_;
};

// The strip's balance slider. It mirrors the model's balance: a value coming back within 0.001 of
// what the slider shows is left alone, so the slider's own commits never jolt a running drag.
class BalanceRow : public QWidget {
    Q_OBJECT
public:
    static constexpr double tolerance = 0.001;
    BalanceRow(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    const AppEntry& entry() const { return entry_->get(); }
    void setEntry(const AppEntry& entry) { entry_->set(entry); }
    float balance() const { return slider_->value(); }
    DetentSlider* slider() const { return slider_; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void follow(double modelBalance);
    AudioModel& model_;
    StripEntry* entry_;
    DetentSlider* slider_;
};

}  // namespace quill
