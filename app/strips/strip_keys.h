#pragma once
// The strip's keys: mute and solo (under the readout; the mute key also in each row of the menu-bar
// mixer), and the header's clear-solo key. Each reads the model and makes one model call; who is
// silenced, solo-safe and linked is the model's rule. The keys follow their application's row through
// the model's publications (StripEntry), so they never act on a stale row.

#include "app/model/app_entry.h"
#include "app/strips/strip_context.h"
#include "app/strips/strip_key.h"

namespace quill {

class AudioModel;

// "M": mutes or unmutes the application (and, unless Ctrl is held, its link partners: the model's rule).
// Draws at the scale of the nearest strip context of its parent, or at the base scale outside one.
class MuteKey : public StripKey {
    Q_OBJECT
public:
    MuteKey(AudioModel& model, const AppEntry& entry, QWidget* parent = nullptr);

    const AppEntry& entry() const { return entry_->get(); }
    void setEntry(const AppEntry& entry) { entry_->set(entry); }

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
    void refresh();
    AudioModel& model_;
    StripEntry* entry_;
};

}  // namespace quill
