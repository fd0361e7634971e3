/*
 * Shows two banners fed by the audio model, one for a notice and one for device changes, along
 * with the small keys they use. A model signal leads to a rebuild that reads the model's current
 * value, and key clicks only call the model, so what is shown changes when the model signals
 * again. The notice banner keeps its children and changes their text and visibility, while the
 * alert banner discards its body and builds a new one for the alert it finds. An alert banner set
 * to linger keeps its last body after the alert has gone, and its owner must then call
 * finishLeaving() to remove it.
 */
#include "app/console/banners.h"
#include "app/kit/plain_text.h"

#include "app/console/body_pieces.h"
#include "app/kit/chrome.h"
#include "app/kit/console_transition.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QPropertyAnimation>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <cmath>

namespace quill {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Keeps the palette function, not its result, so each call reads the colour of the look in force
// at that moment. A QColor captured here would stay the same after a theme change.
std::function<QColor()> ink(Color (*colour)(), double opacity = 1) {
    return [colour, opacity] { return Paint::qcolor(colour(), opacity); };
}

// A borderless key drawn as one symbol.
class GlyphKey : public QAbstractButton {
public:
    // The key takes no keyboard focus, so a click on it leaves the focus where it was. The colour
    // function is called in paintEvent, which is why a repaint is enough to follow the theme.
    GlyphKey(QString symbol, double side, std::function<QColor()> colour, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), side_(side), colour_(std::move(colour)) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        repaintOnThemeChange(this);
    }
    QSize sizeHint() const override {
        // The symbol is rounded up to whole points and gets 4 more on each side as click area: a
        // side of 11 gives a key of 19 by 19.
        const int px = int(std::ceil(side_)) + 8;
        return QSize(px, px);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The symbol keeps its own side and sits in the centre, even if a layout gives the key
        // more room than its hint.
        const QRectF square(QRectF(rect()).center() - QPointF(side_ / 2, side_ / 2), QSizeF(side_, side_));
        QColor c = colour_();
        // Scales the alpha the colour already has, so a translucent ink also dims while the key is
        // down.
        if (isDown()) c.setAlphaF(c.alphaF() * 0.6f);
        DeviceGlyphs::paint(p, symbol_, square, c, true);
    }

private:
    QString symbol_;
    double side_;
    std::function<QColor()> colour_;
};

// The label of the "Add to…" menu: a plus and the words, on an inset well (machined) or a chip capsule
// (porcelain). A click opens the menu below it.
class AddToKey : public QAbstractButton {
public:
    // The look is fixed for the key's lifetime. A change between machined and porcelain needs a
    // new key, which the alert banner's rebuild creates.
    AddToKey(bool porcelain, QWidget* parent) : QAbstractButton(parent), porcelain_(porcelain) {
        setText(QStringLiteral("Add to\u2026"));
        setToolTip(QStringLiteral("Send an app to the new speaker"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        repaintOnThemeChange(this);
    }
    QFont labelFont() const {
        return porcelain_ ? SetupPorcelain::ui(11, QFont::Medium) : KitFonts::system(10.5, QFont::DemiBold);
    }
    // The machined label sits in the same margins as the console keys beside it, so their faces line up.
    QMargins margins() const { return porcelain_ ? QMargins() : ConsoleKey::shadowMargins(); }
    QSize sizeHint() const override {
        const QFontMetricsF m(labelFont());
        const double h = porcelain_ ? 10 : 8;
        const QMargins s = margins();
        // Mirrors paintEvent: padding h at both ends, a 9 point plus and a gap of 4 before the
        // words. Machined, that is 2 * 8 + 9 + 4 = 29 points plus the text, then the shadow
        // margins. Change these numbers in both places, or the words no longer fit the face.
        return QSize(int(std::ceil(2 * h + 9 + 4 + m.horizontalAdvance(text()))) + s.left() + s.right(),
                     int(std::ceil(m.height() + 8)) + s.top() + s.bottom());
    }

protected:
    // Only the face reacts to a click. The shadow margins around the machined key belong to the
    // widget but not to the button.
    bool hitButton(const QPoint& pos) const override { return rect().marginsRemoved(margins()).contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).marginsRemoved(QMarginsF(margins()));
        // From here on the origin is the corner of the face, so the drawing below needs no margins
        // in its coordinates.
        p.translate(r.topLeft());
        QColor c;
        const QRectF local(QPointF(0, 0), r.size());
        if (porcelain_) {
            const QPainterPath capsule = Shapes::capsule(local);
            p.fillPath(capsule, Paint::qcolor(SetupPorcelain::chip()));
            Shapes::innerCapsuleBorder(p, local, 1, Paint::qcolor(SetupPorcelain::inkHairline()));
            c = Paint::qcolor(SetupPorcelain::text());
        } else {
            InsetWell::paint(p, local, 6);
            c = Paint::qcolor(Console::text());
        }
        if (isDown()) c.setAlphaF(c.alphaF() * 0.7f);
        const double h = porcelain_ ? 10 : 8;
        DeviceGlyphs::paint(p, QStringLiteral("plus"), QRectF(h, (r.height() - 9) / 2, 9, 9), c, true);
        p.setFont(labelFont());
        p.setPen(c);
        // The words start at h + 13, which is 23 for porcelain and 21 for machined, right after
        // the plus and its gap.
        p.drawText(QRectF(h + 9 + 4, 0, r.width() - h - 13, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    bool porcelain_;
};

}  // namespace

// MARK: notice banner

NoticeBanner::NoticeBanner(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    auto* mark = new GlyphView(QStringLiteral("exclamationmark.triangle.fill"), 14, ink(&Console::amber), this);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    // A line limit of 0 lets the text wrap as often as it needs, and the stretch of 1 below gives
    // it the width the keys leave over.
    text_ = new TextView(QString(), KitFonts::system(12), ink(&Console::text), 0, this);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addSpacing(8);
    guide_ = new ConsoleKey(QStringLiteral("Setup Guide"), this, ConsoleButtonStyle{});
    guide_->setToolTip(QStringLiteral("Step by step, with a check that notices when the system allows it"));
    settings_ = new ConsoleKey(QStringLiteral("Open Settings"), this, ConsoleButtonStyle{});
    retry_ = new ConsoleKey(QStringLiteral("Try Again"), this, ConsoleButtonStyle{true, Console::amber(), 8, false});
    for (QAbstractButton* key : {guide_, settings_, retry_}) {
        key->setAccessibleName(key->text());
        row->addWidget(key, 0, Qt::AlignVCenter);
    }
    dismiss_ = new GlyphKey(QStringLiteral("xmark"), 11, ink(&Console::muted), this);
    dismiss_->setToolTip(QStringLiteral("Dismiss"));
    dismiss_->setAccessibleName(QStringLiteral("Dismiss"));
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);

    connect(guide_, &QAbstractButton::clicked, this, [this] {
        // The guide opener is a callable that may be unset, and calling an empty one would throw,
        // so the key then does nothing.
        if (model_.openSetupGuide) model_.openSetupGuide();
    });
    connect(settings_, &QAbstractButton::clicked, this, [this] { model_.openPrivacySettings(); });
    connect(retry_, &QAbstractButton::clicked, this, [this] { model_.retry(); });
    connect(dismiss_, &QAbstractButton::clicked, this, [this] { model_.dismissNotice(); });
    connect(&model_, &AudioModel::noticeChanged, this, &NoticeBanner::rebuild);
    repaintOnThemeChange(this);
    // The signal reports later changes only, so a notice the model already holds has to be fetched
    // once here.
    rebuild();
}

// Brings the existing children in line with the model's notice. Without one, the text and
// accessible name become empty, the permission keys are hidden and the banner itself goes. It can
// run any number of times, since it creates nothing.
void NoticeBanner::rebuild() {
    const std::optional<Notice>& notice = model_.notice();
    text_->setText(notice ? qs(notice->text) : QString());
    setAccessibleName(text_->text());
    const bool permission = notice && notice->needsPermission;
    for (QAbstractButton* key : {guide_, settings_, retry_}) key->setVisible(permission);
    setVisible(notice.has_value());
}

void NoticeBanner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ConsolePanel::paint(p, QRectF(rect()), 10, false);
}

// MARK: device alert banner

QString DeviceAlertBanner::symbol(const DeviceAlert& alert) {
    if (alert.arrived.empty()) {
        // Without an arrival, the warning triangle appears only if nothing departed and a call
        // mode is reported. A departure together with a call mode still shows the unplugged cable.
        if (alert.departed.empty() && !alert.callMode.empty()) return QStringLiteral("exclamationmark.triangle.fill");
        return QStringLiteral("cable.connector.slash");
    }
    const DeviceArrival& first = alert.arrived.front();
    const std::string& t = first.transport;
    // The transport is tested before the kind, so a Bluetooth microphone gets the wave and not the
    // mic. The kind matters only for transports not named here, and an output among those ends at
    // the speaker.
    if (t == "bluetooth" || t == "bluetooth-le") return QStringLiteral("wave.3.right");
    if (t == "usb" || t == "thunderbolt") return QStringLiteral("cable.connector");
    if (t == "airplay") return QStringLiteral("airplayaudio");
    if (t == "hdmi" || t == "displayport") return QStringLiteral("display");
    if (first.kind == DeviceArrival::Kind::input) return QStringLiteral("mic");
    return QStringLiteral("hifispeaker.fill");
}

QMenu* DeviceAlertBanner::addMenu(AudioModel& model, const std::vector<DeviceArrival>& outputs, bool porcelain,
                                  QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setProperty("porcelain", porcelain);
    // A copy of the playing list, because the open applications are appended to it: the menu shows
    // the playing ones first without touching the model's list.
    std::vector<AppEntry> candidates = model.playing();
    candidates.insert(candidates.end(), model.openApps().begin(), model.openApps().end());
    if (candidates.empty()) {
        // A disabled entry tells why there is nothing to choose; an empty menu would show no
        // reason.
        menu->addAction(QStringLiteral("No app is open"))->setEnabled(false);
        return menu;
    }
    AudioModel* m = &model;
    const bool single = outputs.size() == 1;
    for (const DeviceArrival& output : outputs) {
        if (!single) menu->addSection(qs(output.name));
        for (const AppEntry& app : candidates) {
            const std::string uid = output.uid;
            const std::string id = app.id();
            // Qt menus read an ampersand in an action's text as the mark of a shortcut letter, so
            // the name goes through PlainText first.
            QAction* action = menu->addAction(PlainText::mnemonicSafe(qs(app.identity.name)));
            // The menu is the context object, so the connection ends with it. Everything captured
            // is a copy or the model pointer, because the loop variables are gone by the time an
            // entry is chosen; the model must outlive the menu.
            QObject::connect(action, &QAction::triggered, menu, [m, uid, id, single, app] {
                // The row the model holds now, should the lists have been republished meanwhile.
                AppEntry current = app;
                // Looks the application up again by id, and the captured entry serves only if the
                // id is no longer listed.
                for (const AppEntry& e : m->allEntries())
                    if (e.id() == id) current = e;
                m->addOutput(uid, current);
                // With a single new output the alert has done its job after one choice. With
                // several it stays, so the others can still be given an application.
                if (single) m->dismissDeviceAlert();
            });
        }
    }
    return menu;
}

DeviceAlertBanner::DeviceAlertBanner(AudioModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The shortcut works for the whole window, without focus on the banner. rebuild() enables it
    // only while there is an alert, so Esc is left to the rest of the window at other times.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] {
        if (model_.deviceAlert()) model_.dismissDeviceAlert();
    });
    connect(&model_, &AudioModel::deviceAlertChanged, this, [this] {
        // The rebuild comes before the signal, so listeners already find the new alert(),
        // leaving() and body.
        rebuild();
        Q_EMIT alertChanged();
    });
    // The route key names the playing application and the menu lists the open ones.
    connect(&model_, &AudioModel::playingChanged, this, [this] {
        // Without an alert there is no key or menu to refresh, and a body that is just leaving
        // stays untouched.
        if (alert_) rebuild();
    });
    connect(&model_, &AudioModel::openAppsChanged, this, [this] {
        if (alert_) rebuild();
    });
    // Fonts, margins and key classes depend on the look and are chosen while building, so a theme
    // change needs a full rebuild and not just a repaint.
    connect(&ThemeState::shared(), &ThemeState::changed, this, &DeviceAlertBanner::rebuild);
    rebuild();
}

// Takes the body down and clears every pointer into it, so the accessors return null or an empty
// list until the next build. Deletion is deferred because a rebuild may start from the click of a
// key inside this body, and that key must outlive its own signal.
void DeviceAlertBanner::clearBody() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = nullptr;
    icon_ = nullptr;
    title_ = nullptr;
    lines_.clear();
    route_ = add_ = dismiss_ = nullptr;
    // The menu is a child of the banner, not of the body, so it does not go with the body and
    // needs its own deletion.
    if (menu_) menu_->deleteLater();
    painted_.reset();
}

// Ends a departure that rebuild() began. If a new alert came in meanwhile, rebuild() has already
// reset leaving_, so a late call from the owner's transition does nothing and the new body stays.
// The presence returns to 1 so that the next alert does not start out faded.
void DeviceAlertBanner::finishLeaving() {
    if (!leaving_) return;
    leaving_ = false;
    clearBody();
    setVisible(false);
    setPresence(1);
}

void DeviceAlertBanner::setPresence(double presence) {
    // Values outside the range are cut to it, so a transition that overshoots to 1.2 gives 1.
    presence_ = std::clamp(presence, 0.0, 1.0);
    ConsoleTransition::setOpacity(this, presence_);
}

// Follows the model in one of three ways: build a body for the current alert, keep the old body
// inert while it leaves, or clear and hide at once. alert_ is what the model holds now; painted_
// is what the body shows, and the two differ only during a departure.
void DeviceAlertBanner::rebuild() {
    alert_ = model_.deviceAlert();
    porcelain_ = SetupPorcelain::isOnNow();
    escape_->setEnabled(alert_.has_value());
    if (!alert_) {
        // A banner that goes while the pointer rests on it lets go, so the next alert hides in time.
        if (held_) {
            held_ = false;
            model_.holdDeviceAlert(false);
        }
        // Lingering makes sense only for a body the user can see. The body is disabled so its keys
        // no longer act, and painted_ is kept so the panel behind it is still drawn.
        if (lingers_ && body_ && isVisible()) {
            leaving_ = true;
            body_->setEnabled(false);
            return;
        }
        leaving_ = false;
        clearBody();
        setVisible(false);
        return;
    }
    leaving_ = false;
    clearBody();
    // Must follow clearBody(), which resets painted_; without it paintEvent would draw no panel.
    painted_ = alert_;
    setVisible(true);

    const DeviceAlert& alert = *alert_;
    const bool arrived = !alert.arrived.empty();
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* row = new QHBoxLayout(body_);
    row->setSpacing(porcelain_ ? 12 : 10);
    if (porcelain_) row->setContentsMargins(14, 9, 14, 9);
    else row->setContentsMargins(12, 8, 12, 8);

    // An alert with an arrival uses the look's normal accent, one without an arrival its waiting
    // or amber tone. paintEvent makes the same distinction for the machined border.
    std::function<QColor()> iconInk = porcelain_ ? (arrived ? ink(&SetupPorcelain::text) : ink(&SetupPorcelain::waiting))
                                                 : (arrived ? ink(&Console::cyan) : ink(&Console::amber));
    auto* iconBox = new QWidget(body_);
    iconBox->setFixedWidth(20);
    auto* iconLayout = new QHBoxLayout(iconBox);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    icon_ = new GlyphView(symbol(alert), 15, iconInk, iconBox, !porcelain_);
    iconLayout->addWidget(icon_, 0, Qt::AlignCenter);
    row->addWidget(iconBox, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QFont titleFont = porcelain_ ? SetupPorcelain::display(15) : KitFonts::system(12, QFont::DemiBold);
    const QFont lineFont = porcelain_ ? SetupPorcelain::ui(11) : KitFonts::system(10.5);
    const auto titleInk = porcelain_ ? ink(&SetupPorcelain::text) : ink(&Console::text);
    const auto lineInk = porcelain_ ? ink(&SetupPorcelain::secondary) : ink(&Console::muted);
    title_ = new TextView(qs(alert.title()), titleFont, titleInk, 1, body_);
    texts->addWidget(title_);
    const std::vector<std::string> all = alert.lines();
    // At most shownLines entries are shown, each wrapped to two lines at most.
    for (size_t i = 0; i < all.size() && i < size_t(shownLines); ++i) {
        lines_.push_back(new TextView(qs(all[i]), lineFont, lineInk, 2, body_));
        texts->addWidget(lines_.back());
    }
    // The remainder is summed up in one more view: 6 entries give 4 views and "and 2 more", so
    // lines_ can hold 5. Exactly 4 entries add nothing.
    if (all.size() > size_t(shownLines)) {
        lines_.push_back(new TextView(QStringLiteral("and %1 more").arg(qlonglong(all.size() - shownLines)), lineFont,
                                      lineInk, 1, body_));
        texts->addWidget(lines_.back());
    }
    // The text column is centred against the keys, however many lines it holds.
    auto* textBox = new QWidget(body_);
    textBox->setLayout(texts);
    texts->setContentsMargins(0, 0, 0, 0);
    row->addWidget(textBox, 1, Qt::AlignVCenter);
    row->addSpacing(8);

    const std::vector<DeviceArrival> outputs = alert.newOutputs();
    // Both looks share this one place for making keys; the tint is used by the machined key only.
    // It captures by reference, so it must not be kept beyond this call.
    auto makeKey = [&](const QString& text, bool primary, const Color& tint) -> QAbstractButton* {
        if (porcelain_) return new SetupPorcelainButton(text, body_, primary, true);
        return new ConsoleKey(text, body_, ConsoleButtonStyle{primary, tint, 8, true});
    };
    // Only new outputs can receive an application, so alerts about departures or inputs alone get
    // just the dismiss key.
    if (!outputs.empty()) {
        if (outputs.size() == 1) {
            // The direct key needs a single destination and a candidate from the model. With two
            // or more outputs its "here" would be ambiguous, and the menu does the work.
            if (const std::optional<AppEntry> candidate = model_.alertRouteCandidate()) {
                const QString app = qs(candidate->identity.name);
                route_ = makeKey(QStringLiteral("Route %1 here").arg(app), true, Console::cyan());
                // Both values go into one arg() call, which fills the markers in a single pass, so
                // a "%2" inside a speaker's name is not replaced by the application.
                route_->setToolTip(QStringLiteral("Add %1 to %2's outputs (it is playing now)")
                                       .arg(qs(outputs.front().name), app));
                route_->setAccessibleName(route_->text());
                const std::string uid = outputs.front().uid;
                // Only the output is passed on; the model determines the application at the click.
                // The rebuild on playingChanged keeps the name on the key in step with it.
                connect(route_, &QAbstractButton::clicked, this, [this, uid] { model_.routeCandidate(uid); });
                row->addWidget(route_, 0, Qt::AlignVCenter);
            }
        }
        add_ = new AddToKey(porcelain_, body_);
        menu_ = addMenu(model_, outputs, porcelain_, this);
        // A guarded pointer captured by value: it turns null when this menu is deleted, and a late
        // click then opens nothing.
        QPointer<QMenu> menu = menu_;
        connect(add_, &QAbstractButton::clicked, this, [this, menu] {
            if (menu && add_) menu->popup(add_->mapToGlobal(QPoint(0, add_->height())));
        });
        row->addWidget(add_, 0, Qt::AlignVCenter);
    }
    dismiss_ = makeKey(QStringLiteral("Dismiss"), false, Console::cyan());
    dismiss_->setToolTip(QStringLiteral("Hide this alert"));
    dismiss_->setAccessibleName(QStringLiteral("Dismiss"));
    connect(dismiss_, &QAbstractButton::clicked, this, [this] { model_.dismissDeviceAlert(); });
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);

    const QString spoken = qs(alert.spoken());
    setToolTip(spoken);
    setAccessibleName(spoken);
    // A child created after its parent was shown starts hidden, so the body has to be shown
    // explicitly.
    body_->show();
    update();
}

QMenu* DeviceAlertBanner::menu() const { return menu_; }

void DeviceAlertBanner::paintEvent(QPaintEvent*) {
    // Tests painted_ and not alert_, which is already empty while the banner leaves; the panel
    // would otherwise vanish before its content.
    if (!painted_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    if (porcelain_) {
        SetupPorcelainPanel::paint(p, r);
        return;
    }
    const bool arrived = !painted_->arrived.empty();
    BevelPanel::paint(p, r, 10, arrived);
    Shapes::innerBorder(p, r, 10, 1,
                        arrived ? Paint::qcolor(Console::cyan(), 0.6) : Paint::qcolor(Console::amber(), 0.5));
}

void DeviceAlertBanner::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // held_ records what the model was last told, so each hold is matched by one release. A banner
    // that is leaving has no alert and starts no hold.
    if (!alert_ || held_) return;
    held_ = true;
    model_.holdDeviceAlert(true);
}

void DeviceAlertBanner::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // If the alert went while the pointer was here, rebuild() has already released the hold, and a
    // second release is skipped.
    if (!held_) return;
    held_ = false;
    model_.holdDeviceAlert(false);
}

}  // namespace quill
