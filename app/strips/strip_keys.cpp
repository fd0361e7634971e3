/*
 * Turns input on a strip's mute, solo and balance controls, and on the header's clear-solo key,
 * into model calls, and shows what the model says afterwards. A key's click handler sets no mute
 * or solo state of its own: it calls the model, and a model signal or a changed row then runs
 * refresh(), which sets the lit state, tooltip and accessible name again. The mute and solo keys
 * get their row through EntryKey and connect one more model signal each; the clear-solo key has no
 * row. Each key's constructor ends with refresh(), once the things it touches exist. The balance
 * row instead passes changed values on to its slider.
 */
#include "app/strips/strip_keys.h"
#include "app/kit/plain_text.h"

#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_symbols.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <cmath>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

QFont keyLetterFont(const ConsoleMetrics& m) { return KitFonts::system(m.font(10.5), QFont::ExtraBold); }
}  // namespace

// MARK: mute

MuteKey::MuteKey(AudioModel& model, const AppEntry& entry, QWidget* parent) : EntryKey(model, entry, parent) {
    // Row changes already arrive through EntryKey; the link belongs to the strip style and not to
    // the row, so it needs a signal of its own.
    connect(&model_, &AudioModel::stripStylesChanged, this, &MuteKey::refresh);
    // Inside the handler `this->entry()` is the member function; plain `entry` would name the
    // constructor's parameter, the row as it was at construction.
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
    setButtonStyle(smallKeyStyle(muted()));
    QString help = text();
    if (linked()) help += QStringLiteral(" and its linked strips (Ctrl+click: this one alone)");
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

// MARK: solo

SoloKey::SoloKey(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : EntryKey(model, entry, parent), menu_(new QMenu(this)) {
    connect(&model_, &AudioModel::soloChanged, this, &SoloKey::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Alt is Option: read from the click being handled, not from when the key was drawn.
        model_.toggleSolo(this->entry(), clickModifiers().testFlag(Qt::AltModifier));
    });
    soloSafe_ = menu_->addAction(QStringLiteral("Solo Safe"));
    soloSafe_->setCheckable(true);
    // triggered() comes from the user's choice and not from setChecked(), so refresh() and
    // contextMenuEvent() can set the tick without writing it back to the model.
    connect(soloSafe_, &QAction::triggered, this, [this](bool on) { model_.setSoloSafe(on, this->entry()); });
    // Has to follow the making of the menu action, since refresh() sets the tick on soloSafe_.
    refresh();
}

bool SoloKey::soloed() const { return model_.isSoloed(entry()); }
bool SoloKey::safe() const { return model_.isSoloSafe(entry()); }
bool SoloKey::silenced() const { return model_.isSoloSilenced(entry()); }

QString SoloKey::help() const {
    const QString name = PlainText::isolated(entry().identity.name);
    QString text;
    // Soloed is asked first, so an application that is both soloed and silenced reads as soloed;
    // accessibleValue() keeps the same order.
    if (soloed())
        text = "Unsolo " + name + ". Alt+click: solo only " + name + ".";
    else if (silenced())
        text = "Silenced because another app is soloed. Click to solo " + name + " too; Alt+click to solo only " + name + ".";
    else
        text = "Solo " + name + ": every other routed app goes silent, except solo-safe ones. Alt+click: solo only " + name + ".";
    if (safe()) text += QStringLiteral(" Solo-safe: another app's solo never silences it.");
    return text;
}

QString SoloKey::accessibleLabel() const { return "Solo " + qs(entry().identity.name); }

QString SoloKey::accessibleValue() const {
    if (soloed()) return QStringLiteral("Soloed");
    if (silenced()) return QStringLiteral("Silenced by solo");
    return QStringLiteral("Off");
}

QString SoloKey::accessibleHint() const {
    return safe() ? QStringLiteral("Solo-safe. Alt+click solos only this app.")
                  : QStringLiteral("Alt+click solos only this app.");
}

void SoloKey::refresh() {
    setButtonStyle(smallKeyStyle(soloed()));
    setToolTip(help());
    setAccessibleName(accessibleLabel());
    soloSafe_->setChecked(safe());
    // A change of solo-safe adds or removes the lock, which can change labelSize() and so the size
    // hint.
    updateGeometry();
    update();
}

Color SoloKey::tint() const { return Console::soloYellow(); }

QSizeF SoloKey::labelSize() const {
    const ConsoleMetrics& m = metrics();
    QFontMetricsF fm(keyLetterFont(m));
    double w = fm.horizontalAdvance(QStringLiteral("S"));
    if (safe()) w += m.pt(2) + StripSymbols::side(m.font(7));
    // The lock widens the label only past 14 points. With a letter 8 wide and a lock 9 wide at a
    // scale of 1, 8 + 2 + 9 = 19 is used; without the lock, 8 gives way to 14.
    return QSizeF(std::max(w, m.pt(14)), m.pt(14));
}

void SoloKey::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const ConsoleMetrics& m = metrics();
    const QFont font = keyLetterFont(m);
    const double letter = QFontMetricsF(font).horizontalAdvance(QStringLiteral("S"));
    const double lock = safe() ? m.pt(2) + StripSymbols::side(m.font(7)) : 0;
    // Centres letter, gap and lock as one group, from the same widths that labelSize() adds up. A
    // letter of 8 and a lock part of 2 + 9 = 11 make 19, so the group starts 9.5 left of the
    // centre.
    const double left = face.center().x() - (letter + lock) / 2;
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(left, face.top(), letter, face.height()), Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("S"));
    if (safe()) {
        const double side = StripSymbols::side(m.font(7));
        const QRectF square(left + letter + m.pt(2), face.center().y() - side / 2, side, side);
        StripSymbols::paint(p, QStringLiteral("lock.fill"), square, ink, true);
    }
}

void SoloKey::paintEvent(QPaintEvent* event) {
    // The base's painter has ended when this returns, which the second painter below needs: a
    // widget takes one active painter at a time.
    StripKey::paintEvent(event);
    if (!silenced()) return;
    // Silenced by another application's solo: a dashed outline inside the key's edge.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Paint::qcolor(Console::soloYellow(), 0.9), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths, so at width 1 this is 2 on and 2 off.
    pen.setDashPattern({2, 2});
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inset by half the pen's width, so the line stays within the face; 5 is the corner radius
    // that smallKeyStyle() gives.
    p.drawPath(Shapes::continuousRect(faceRect().adjusted(0.5, 0.5, -0.5, -0.5), 5));
}

void SoloKey::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns at once and the choice comes later through triggered(), so the tick has to
    // be right before the menu opens.
    soloSafe_->setChecked(safe());
    menu_->popup(event->globalPos());
}

// MARK: clear solo

ClearSoloButton::ClearSoloButton(AudioModel& model, QWidget* parent) : StripKey(parent), model_(model) {
    setMetrics(ConsoleMetrics::base);  // the header is drawn in plain points
    connect(&model_, &AudioModel::soloChanged, this, &ClearSoloButton::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] { model_.clearSolo(); });
    refresh();
}

bool ClearSoloButton::active() const { return model_.solo().isActive(); }
int ClearSoloButton::count() const { return int(model_.solo().soloed.size()); }

QString ClearSoloButton::accessibleValue() const {
    return active() ? QString::number(count()) + QStringLiteral(" soloed") : QStringLiteral("Nothing soloed");
}

void ClearSoloButton::refresh() {
    ConsoleButtonStyle style;
    style.lit = active();
    setButtonStyle(style);
    // Disabled while nothing is soloed, so clicked() cannot fire then and StripKey draws the label
    // at 40% of its strength.
    setEnabled(active());
    // Reads "1 app is soloed" for one and "3 apps are soloed" for three.
    setLiveToolTip(this, active() ? QString::number(count()) + QStringLiteral(" app") +
                              (count() == 1 ? QStringLiteral(" is") : QStringLiteral("s are")) +
                              QStringLiteral(" soloed; the others are silent. Click to clear solo.")
                        : QStringLiteral("Nothing is soloed. Use the S key on a strip to solo an app."));
    setAccessibleName(accessibleLabel());
}

Color ClearSoloButton::tint() const { return Console::soloYellow(); }

namespace {
// Shared by labelSize() and paintLabel(), so the text is drawn in the font it was measured in.
QFont clearSoloFont() { return KitFonts::tracked(KitFonts::system(11, QFont::DemiBold), 1); }
}  // namespace

QSizeF ClearSoloButton::labelSize() const {
    QFontMetricsF fm(clearSoloFont());
    return QSizeF(StripSymbols::side(11) + 6 + fm.horizontalAdvance(QStringLiteral("SOLO")), fm.height());
}

void ClearSoloButton::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const QSizeF size = labelSize();
    const double left = face.center().x() - size.width() / 2;
    const double side = StripSymbols::side(11);
    StripSymbols::paint(p, QStringLiteral("xmark.circle"), QRectF(left, face.center().y() - side / 2, side, side),
                        ink);
    p.setFont(clearSoloFont());
    p.setPen(ink);
    p.drawText(QRectF(left + side + 6, face.top(), size.width() - side - 6, face.height()),
               Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, QStringLiteral("SOLO"));
}

// MARK: balance

BalanceRow::BalanceRow(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : QWidget(parent), model_(model), entry_(new StripEntry(model, entry, this)) {
    const QString name = qs(entry.identity.name);
    slider_ = new DetentSlider(QStringLiteral("Balance"), this, float(entry.balance()), DetentSpec::balance(),
                               StripContext::metricsFor(parent), qs(entry.id()), name + QStringLiteral(" balance"));
    slider_->setToolTip(QStringLiteral("Balance: left / right. Double-click or Alt+click for the centre; arrow keys nudge."));
    connect(slider_, &DetentSlider::committed, this,
            [this](float value) { model_.setBalance(double(value), this->entry()); });
    entry_->onChange([this](const AppEntry& before) {
        // Other fields of the row can change too; only a new balance reaches the slider.
        if (before.balance() != this->entry().balance()) follow(this->entry().balance());
    });
    if (auto* context = StripContext::of(parent))
        connect(context, &ConsoleMetricsSource::metricsChanged, slider_, &DetentSlider::setMetrics);
}

void BalanceRow::follow(double value) {
    // A difference within `tolerance` is left alone, since the slider takes a float and the row
    // gives a double: 0.3 stored as a float is about 0.30000001.
    if (std::abs(value - double(slider_->value())) > tolerance) slider_->setValue(float(value));
}

QSize BalanceRow::sizeHint() const { return slider_->sizeHint(); }

// The row has no layout, so the slider gets its place from here.
void BalanceRow::resizeEvent(QResizeEvent*) { slider_->setGeometry(rect()); }

}  // namespace quill
