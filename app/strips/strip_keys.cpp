#include "app/strips/strip_keys.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

QFont keyLetterFont(const ConsoleMetrics& m) { return KitFonts::system(m.font(10.5), QFont::ExtraBold); }
}  // namespace

// MARK: mute

MuteKey::MuteKey(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : StripKey(parent), model_(model), entry_(new StripEntry(model, entry, this)) {
    entry_->onChange([this](const AppEntry&) { refresh(); });
    connect(&model_, &AudioModel::stripStylesChanged, this, &MuteKey::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The row as it is now: the click acts on the state the key shows.
        model_.setMuted(!muted(), this->entry());
    });
    refresh();
}

bool MuteKey::linked() const { return model_.stripStyle(entry()).link.has_value(); }

QString MuteKey::text() const { return (muted() ? QStringLiteral("Unmute ") : QStringLiteral("Mute ")) + qs(entry().identity.name); }

QString MuteKey::accessibleValue() const { return muted() ? QStringLiteral("Muted") : QStringLiteral("Not muted"); }

void MuteKey::refresh() {
    ConsoleButtonStyle style;
    style.lit = muted();
    style.cornerRadius = 5;
    style.compact = true;
    setButtonStyle(style);
    QString help = text();
    if (linked()) help += QStringLiteral(" and its linked strips (⌘-click: this one alone)");
    setToolTip(help);
    setAccessibleName(text());
}

Color MuteKey::tint() const { return Console::red(); }

QSizeF MuteKey::labelSize() const { return QSizeF(metrics().pt(14), metrics().pt(14)); }

void MuteKey::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    p.setFont(keyLetterFont(metrics()));
    p.setPen(ink);
    p.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("M"));
}

}  // namespace quill
