/*
 * Builds the equaliser dialog and keeps it in step with an EqualizerEditor, which holds the curve
 * and decides the texts and enabled states shown here. Clicks and fader moves go straight to the
 * editor; its changed signal comes back into sync(), which rereads the whole state, while the more
 * frequent metersChanged runs only syncMeters(). Widgets have to exist before applyLook() and
 * sync() touch them, so the constructor builds first. Showing and hiding the dialog start and stop
 * the editor's band meters, and present() ties the dialog's life to the model's equalizerFor value
 * in both directions.
 */
#include "app/equalizer/equalizer_sheet.h"
#include "app/kit/app_icon_pictures.h"
#include "app/kit/plain_text.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "core/equalizer/equalizer.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace quill {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void ink(QWidget* w, const Color& c) {
    // syncMeters() calls this on every meter tick, so an unchanged colour returns before a new
    // palette is set. Only WindowText is compared, which is enough as long as the three roles are
    // set together here.
    if (w->palette().color(QPalette::WindowText) == Paint::qcolor(c)) return;
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, Paint::qcolor(c));
    pal.setColor(QPalette::Text, Paint::qcolor(c));
    pal.setColor(QPalette::ButtonText, Paint::qcolor(c));
    w->setPalette(pal);
}

QLabel* label(QWidget* parent, double size, QFont::Weight weight = QFont::Normal, bool wrap = false) {
    auto* l = new QLabel(parent);
    l->setFont(KitFonts::system(size, weight));
    l->setWordWrap(wrap);
    // Application and device names can contain characters that look like markup; plain text shows
    // them as they are instead of letting QLabel detect rich text.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// One line that ends in an ellipsis when the header has no room for all of it.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The small minimum width lets the header squeeze this label below its full text width;
    // paintEvent then shortens the text to whatever width is left.
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

// The application's icon, 30 x 30 with a drop shadow.
class IconView : public QWidget {
public:
    IconView(AppIcon icon, QString name, QWidget* parent) : QWidget(parent), icon_(std::move(icon)), name_(std::move(name)) {
        // The 30 x 30 icon sits at (3, 2), which leaves 3 points on either side and 6 below for
        // the shadow, which is shifted 3 points down.
        setFixedSize(36, 38);
        AppIconPictures::shared().whenLoaded(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r(3, 2, 30, 30);
        const QPainterPath shape = Shapes::continuousRect(r, 7);
        Effects::shadow(p, shape, QColor::fromRgbF(0, 0, 0, 0.6f), 3, QPointF(0, 3));
        if (icon_.kind == AppIcon::Kind::bundle) {
            // An icon file is read off the main thread; the tile stands in until it is there.
            QImage picture;
            // The picture is requested in device pixels, so it stays sharp on a scaled screen: at
            // a ratio of 2 the 30-point icon asks for 60 pixels. Any state other than ready falls
            // through to the tile.
            if (AppIconPictures::shared().picture(QString::fromStdString(icon_.name), int(r.width() * devicePixelRatioF()),
                                                  &picture) == AppIconPictures::State::ready) {
                p.drawImage(r, picture);
                return;
            }
        }
        // A demo tile brings its own colour; every other kind, including a bundle whose picture is
        // not ready, gets the grey one. Both carry the first letter of the name in upper case.
        const QColor tile = icon_.kind == AppIcon::Kind::demoTile ? QColor::fromRgbF(float(icon_.red), float(icon_.green), float(icon_.blue))
                                                                   : QColor(110, 118, 130);
        p.fillPath(shape, tile);
        p.setPen(Qt::white);
        p.setFont(KitFonts::system(15, QFont::Bold));
        p.drawText(r, Qt::AlignCenter, name_.left(1).toUpper());
    }

private:
    AppIcon icon_;
    QString name_;
};

// The base colours for the whole dialog, light when `sky` is set and dark otherwise. Child widgets
// inherit them except for the roles that ink() sets on them directly.
QPalette lookPalette(bool sky) {
    QPalette pal;
    const QColor window = sky ? QColor(236, 238, 241) : QColor(34, 36, 40);
    const QColor text = sky ? QColor(20, 22, 26) : QColor(232, 234, 238);
    const QColor base = sky ? QColor(255, 255, 255) : QColor(24, 26, 30);
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, base);
    pal.setColor(QPalette::AlternateBase, window);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, window);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::ToolTipBase, base);
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, sky ? QColor(120, 124, 130) : QColor(140, 144, 150));
    return pal;
}

}  // namespace

// MARK: keys

void PowerKey::paintEvent(QPaintEvent* event) {
    ConsoleKey::paintEvent(event);
    const QFont font = KitFonts::system(buttonStyle().compact ? 10.5 : 11, QFont::DemiBold);
    const QFontMetricsF m(font);
    const QRectF face = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
    // The ring starts where the centred text starts. The label therefore needs leading blanks to
    // keep its letters clear of the ring, and sync() puts four spaces in front of it.
    const double left = face.center().x() - m.horizontalAdvance(text()) / 2;
    const double size = m.capHeight() + 1;
    const QRectF ring(left, face.center().y() - size / 2 + (isDown() ? 1 : 0), size, size);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);
    QPen pen(Paint::qcolor(buttonStyle().tint.value_or(Console::cyan())), 1.6, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at 120
    // and sweeping 300 degrees ends at 60, which leaves a 60-degree gap at the top for the stroke
    // drawn next.
    p.drawArc(ring, 120 * 16, 300 * 16);
    p.drawLine(QPointF(ring.center().x(), ring.top() - 1), QPointF(ring.center().x(), ring.center().y()));
}

// MARK: output picker

OutputPicker::OutputPicker(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
}

void OutputPicker::setMenu(QMenu* menu) {
    // deleteLater leaves the old menu alive until control returns to the event loop, so a menu
    // that is still handling an event is not destroyed under it.
    if (menu_) menu_->deleteLater();
    menu_ = menu;
}

QSize OutputPicker::sizeHint() const {
    const QFontMetricsF m(KitFonts::system(11, QFont::DemiBold));
    // Left to right: padding, speaker, gap, text, gap, arrow, padding. The fixed parts come to 48
    // points, so with the limit of 230 a text wider than 182 is shortened in paintEvent. The
    // offsets there (17 on the left, 13 on the right) repeat these parts and have to change with
    // them.
    const double w = 9 + 12 + 5 + m.horizontalAdvance(text()) + 5 + 8 + 9;
    return QSize(int(std::ceil(std::min(w, 230.0))), int(std::ceil(m.height() + 10)));
}

void OutputPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    InsetWell::paint(p, r, 7);
    p.setPen(Paint::qcolor(Console::text()));
    p.setFont(KitFonts::system(10, QFont::Bold));
    const QRectF inner = r.adjusted(9, 5, -9, -5);
    {
        // A small speaker: the box and the cone.
        const double cy = inner.center().y();
        QPainterPath speaker;
        speaker.addRect(QRectF(inner.left() + 1, cy - 2.5, 3, 5));
        speaker.moveTo(inner.left() + 4, cy - 2.5);
        speaker.lineTo(inner.left() + 8, cy - 5.5);
        speaker.lineTo(inner.left() + 8, cy + 5.5);
        speaker.lineTo(inner.left() + 4, cy + 2.5);
        speaker.closeSubpath();
        p.fillPath(speaker, Paint::qcolor(Console::text()));
    }
    p.setFont(KitFonts::system(8, QFont::Bold));
    p.drawText(QRectF(inner.right() - 8, inner.top(), 8, inner.height()), Qt::AlignCenter, QStringLiteral("\u21D5"));
    const QFont font = KitFonts::system(11, QFont::DemiBold);
    p.setFont(font);
    const QRectF textRect(inner.left() + 17, inner.top(), inner.width() - 17 - 13, inner.height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
}

// MARK: sheet

EqualizerSheet* EqualizerSheet::present(AudioModel& model, QWidget* window, const ConsoleMetrics& metrics,
                                        UserPresetStore* store, desktop::PreferenceStore* preferences) {
    // Without an application chosen in the model there is nothing to edit, so the caller has to
    // expect null.
    if (!model.equalizerFor()) return nullptr;
    auto* sheet = new EqualizerSheet(model, *model.equalizerFor(), metrics, store ? *store : UserPresetStore::shared(),
                                     preferences ? *preferences : desktop::Preferences::standard(), window);
    // The dialog deletes itself when it closes, so the returned pointer must not be used after
    // that without a guard.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    AudioModel* m = &model;
    // Closing the dialog clears the model's choice, and clearing the choice closes the dialog. The
    // two checks end the loop: when the dialog finishes first it is already hidden, so the handler
    // below does not reject it again; when the model clears first, this handler finds nothing left
    // to clear.
    connect(sheet, &QDialog::finished, &model, [m] {
        if (m->equalizerFor()) m->setEqualizerFor(std::nullopt);
    });
    QPointer<EqualizerSheet> guard(sheet);
    connect(&model, &AudioModel::equalizerForChanged, sheet, [m, guard] {
        if (!m->equalizerFor() && guard && guard->isVisible()) guard->reject();
    });
    // open() returns at once and does not run a nested event loop, so the outcome arrives through
    // the finished signal.
    sheet->open();
    return sheet;
}

EqualizerSheet::EqualizerSheet(AudioModel& model, const AppEntry& entry, const ConsoleMetrics& metrics,
                               UserPresetStore& store, desktop::PreferenceStore& preferences, QWidget* parent)
    : QDialog(parent), model_(model), metrics_(metrics),
      editor_(new EqualizerEditor(model, entry, store, preferences, this)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(q(entry.identity.name + " Equalizer"));
    setFixedSize(int(metrics_.pt(940)), int(metrics_.pt(660)));
    // Has to come after the editor is created, because building reads its entry and store and
    // connects to its slots, and before applyLook() and sync(), which use the widgets made here.
    build();
    connect(editor_, &EqualizerEditor::changed, this, &EqualizerSheet::sync);
    connect(editor_, &EqualizerEditor::metersChanged, this, &EqualizerSheet::syncMeters);
    // The look goes first and sync() second, because sync() sets the colours that depend on state
    // as well as theme, such as the bypass key's tint and the meter note's ink.
    connect(&ThemeState::shared(), &ThemeState::skyChanged, this, [this] {
        applyLook();
        sync();
    });
    applyLook();
    sync();
}

void EqualizerSheet::build() {
    const AppEntry& entry = editor_->entry();
    const ConsoleMetrics& m = metrics_;
    auto* root = new QVBoxLayout(this);
    const int pad = int(m.pt(22));
    root->setContentsMargins(pad, pad, pad, pad);
    root->setSpacing(14);
    // Together with the stretch at the end of this method it keeps the content vertically centred
    // in the fixed-size dialog.
    root->addStretch(1);

    // (1) header
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    icon_ = new IconView(entry.identity.icon(), q(entry.identity.name), this);
    header->addWidget(icon_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    name_ = label(this, 15, QFont::Bold);
    name_->setText(q(entry.identity.name));
    subtitle_ = new ElidedLabel(this);
    subtitle_->setFont(KitFonts::system(11));
    subtitle_->setTextFormat(Qt::PlainText);
    titles->addWidget(name_);
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    picker_ = new OutputPicker(this);
    connect(picker_, &QAbstractButton::clicked, this, &EqualizerSheet::openPicker);
    header->addWidget(picker_);
    header->addStretch(1);
    copy_ = new ConsoleKey(QStringLiteral("\u2750 COPY TO ALL"), this);
    bypass_ = new PowerKey(QString(), this);
    flat_ = new ConsoleKey(QStringLiteral("FLAT"), this);
    flat_->setToolTip(QStringLiteral("Reset every band, bass and preamp to 0 dB"));
    done_ = new ConsoleKey(QStringLiteral("Done"), this, ConsoleButtonStyle{true, std::nullopt, 8, false});
    for (ConsoleKey* k : {copy_, bypass_, flat_, done_}) header->addWidget(k);
    connect(copy_, &QAbstractButton::clicked, editor_, &EqualizerEditor::copyToAll);
    connect(bypass_, &QAbstractButton::clicked, editor_, &EqualizerEditor::toggleBypass);
    connect(flat_, &QAbstractButton::clicked, editor_, &EqualizerEditor::flat);
    connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
    root->addLayout(header);

    // (2) preset line
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    presets_ = new PresetRow(editor_->store(), this);
    // The row only reports what was picked; the editor applies it, and its changed signal brings
    // the new curve back to the row through setCurrent() in sync().
    presets_->choose = [this](const EqualizerPreset& p) { editor_->chooseBuiltIn(p); };
    presets_->chooseSaved = [this](const SavedPreset& p) { editor_->chooseSaved(p); };
    presets_->save = [this](const std::string& name) { editor_->saveCurrent(name); };
    line->addWidget(presets_, 1);
    suggestionBox_ = new QWidget(this);
    auto* suggestion = new QHBoxLayout(suggestionBox_);
    suggestion->setContentsMargins(0, 0, 0, 0);
    // The keys' rectangles include room for their shadows, so the facing margins are taken off the
    // 4 points. The A/B group below uses the same sum.
    suggestion->setSpacing(4 - ConsoleKey::shadowMargins().left() - ConsoleKey::shadowMargins().right());
    try_ = new ConsoleKey(QString(), suggestionBox_, ConsoleButtonStyle{false, std::nullopt, 8, true});
    dismiss_ = new ConsoleKey(QStringLiteral("\u2715"), suggestionBox_, ConsoleButtonStyle{false, std::nullopt, 8, true});
    dismiss_->setAccessibleName(QStringLiteral("Dismiss the suggestion"));
    suggestion->addWidget(try_);
    suggestion->addWidget(dismiss_);
    connect(try_, &QAbstractButton::clicked, editor_, &EqualizerEditor::trySuggestion);
    connect(dismiss_, &QAbstractButton::clicked, editor_, &EqualizerEditor::dismissSuggestion);
    line->addWidget(suggestionBox_);
    // This note and the A/B keys share one place in the line; sync() shows exactly one of them,
    // depending on hasABKeys().
    abNote_ = label(this, 10, QFont::Medium);
    abNote_->setText(QStringLiteral("A/B: shape the curve first"));
    line->addWidget(abNote_);
    abBox_ = new QWidget(this);
    auto* ab = new QHBoxLayout(abBox_);
    ab->setContentsMargins(0, 0, 0, 0);
    ab->setSpacing(4 - ConsoleKey::shadowMargins().left() - ConsoleKey::shadowMargins().right());
    ab->addWidget(new SectionLabel(QStringLiteral("A/B"), abBox_));
    ab->addSpacing(2);
    a_ = new ConsoleKey(QStringLiteral("A"), abBox_, ConsoleButtonStyle{false, std::nullopt, 8, true});
    b_ = new ConsoleKey(QStringLiteral("B"), abBox_, ConsoleButtonStyle{false, std::nullopt, 8, true});
    aToB_ = new ConsoleKey(QStringLiteral("A\u2192B"), abBox_, ConsoleButtonStyle{false, std::nullopt, 8, true});
    a_->setAccessibleName(QStringLiteral("Curve A"));
    b_->setAccessibleName(QStringLiteral("Curve B"));
    aToB_->setAccessibleName(QStringLiteral("Copy A to B"));
    aToB_->setToolTip(QStringLiteral("Copy curve A over curve B"));
    for (ConsoleKey* k : {a_, b_, aToB_}) ab->addWidget(k);
    connect(a_, &QAbstractButton::clicked, editor_, &EqualizerEditor::keyA);
    connect(b_, &QAbstractButton::clicked, editor_, &EqualizerEditor::keyB);
    connect(aToB_, &QAbstractButton::clicked, editor_, &EqualizerEditor::keyAToB);
    line->addWidget(abBox_);
    root->addLayout(line);

    // (3) response curve
    curve_ = new ResponseCurveView(this);
    curve_->setFixedHeight(int(m.pt(150)));
    root->addWidget(curve_);

    // (4) fader panel
    panel_ = new BevelPanel(this, 12, false);
    auto* faders = new QHBoxLayout(panel_);
    faders->setContentsMargins(14, 14, 14, 14);
    faders->setSpacing(0);
    // One track height serves the dB scale, the bands, bass and preamp, and all of them are
    // aligned to the top. That keeps the scale's labels level with the caps; giving one of them
    // another height would break this.
    const double trackHeight = m.pt(170);
    faders->addWidget(new DBScaleView(trackHeight, m, panel_), 0, Qt::AlignTop);
    faders->addSpacing(6);
    bands_ = new BandRow(trackHeight, m, panel_);
    const QString nudgeID = q(entry.id());
    // Faders are added in band order because syncMeters() matches them to bands by their position
    // in the row. The index is captured by value, so each fader keeps its own band after the loop
    // ends.
    for (int i = 0; i < Equalizer::bandCount; ++i) {
        const std::string_view text = Equalizer::labels()[size_t(i)];
        // The length is passed along because a string_view need not end in a zero character.
        const QString l = QString::fromUtf8(text.data(), int(text.size()));
        auto* f = new EQFader(l, q(EQFaderLaw::spoken(text)),
                              EQFader::Binding{[this, i] { return editor_->band(i); },
                                               [this, i](float v) { editor_->setBand(i, v); }},
                              trackHeight, m, nudgeID, true, bands_);
        bands_->addFader(f);
    }
    faders->addWidget(bands_, 1, Qt::AlignTop);
    faders->addSpacing(int(m.pt(10)));
    auto* separator = new QWidget(panel_);
    separator->setFixedSize(1, int(m.pt(200)));
    separator->setAutoFillBackground(true);
    // applyLook() finds the line by this name and uses the result without a null check, so the two
    // strings have to stay equal.
    separator->setObjectName(QStringLiteral("separator"));
    faders->addWidget(separator, 0, Qt::AlignTop);
    faders->addSpacing(int(m.pt(10)));
    bass_ = new EQFader(QStringLiteral("BASS"), QStringLiteral("Bass"),
                        EQFader::Binding{[this] { return editor_->bass(); }, [this](float v) { editor_->setBass(v); }},
                        trackHeight, m, nudgeID, false, panel_);
    preamp_ = new EQFader(QStringLiteral("PRE"), QStringLiteral("Preamp"),
                          EQFader::Binding{[this] { return editor_->preamp(); }, [this](float v) { editor_->setPreamp(v); }},
                          trackHeight, m, nudgeID, false, panel_);
    for (EQFader* f : {bass_, preamp_}) {
        f->setFixedWidth(int(m.pt(40)));
        faders->addWidget(f, 0, Qt::AlignTop);
    }
    // The effect fades the whole panel at once, faders included, and belongs to the panel once it
    // is set. sync() lowers it to 0.55 while the curve is bypassed but leaves the faders enabled.
    dim_ = new QGraphicsOpacityEffect(panel_);
    dim_->setOpacity(1);
    panel_->setGraphicsEffect(dim_);
    root->addWidget(panel_);

    // (5) foot
    auto* foot = new QVBoxLayout;
    foot->setSpacing(3);
    noticeRow_ = new QWidget(this);
    auto* noticeLine = new QHBoxLayout(noticeRow_);
    noticeLine->setContentsMargins(0, 0, 0, 0);
    noticeLine->setSpacing(5);
    noticeMark_ = label(noticeRow_, 11, QFont::Medium);
    noticeMark_->setText(QStringLiteral("\u26A0"));
    notice_ = label(noticeRow_, 11, QFont::Medium, true);
    noticeLine->addWidget(noticeMark_, 0, Qt::AlignTop);
    noticeLine->addWidget(notice_, 1);
    foot->addWidget(noticeRow_);
    truth_ = label(this, 11, QFont::Medium);
    foot->addWidget(truth_);
    auto* metersLine = new QHBoxLayout;
    metersLine->setSpacing(8);
    meters_ = label(this, 10, QFont::Medium, true);
    metersLine->addWidget(meters_, 1);
    spectrum_ = new QCheckBox(QStringLiteral("Spectrum"), this);
    spectrum_->setFont(KitFonts::system(10, QFont::DemiBold));
    spectrum_->setToolTip(q(editor_->spectrumTooltip()));
    connect(spectrum_, &QCheckBox::toggled, editor_, &EqualizerEditor::setShowSpectrum);
    metersLine->addWidget(spectrum_);
    foot->addLayout(metersLine);
    skipped_ = label(this, 10, QFont::Medium);
    foot->addWidget(skipped_);
    help_ = label(this, 10, QFont::Normal, true);
    help_->setText(q(EqualizerEditor::helpText));
    foot->addWidget(help_);
    root->addLayout(foot);
    root->addStretch(1);
}

// Sets the colours that depend on the theme alone. The meter note is left out because its ink also
// depends on whether the meters are live, so syncMeters() handles it.
void EqualizerSheet::applyLook() {
    const bool sky = Console::sky();
    setPalette(lookPalette(sky));
    ink(name_, Console::text());
    ink(subtitle_, Console::muted());
    ink(abNote_, Console::muted());
    ink(truth_, Console::text());
    ink(skipped_, Console::amber());
    ink(help_, Console::muted());
    ink(notice_, Console::amber());
    ink(noticeMark_, Console::amber());
    ink(spectrum_, Console::text());
    QWidget* separator = panel_->findChild<QWidget*>(QStringLiteral("separator"));
    QPalette pal = separator->palette();
    // The separator fills itself with its Window colour, so this role is the one that shows.
    pal.setColor(QPalette::Window, Paint::qcolor(Console::muted(), 0.35));
    separator->setPalette(pal);
}

double EqualizerSheet::panelOpacity() const { return dim_->opacity(); }

// Rereads everything from the editor instead of tracking what changed, so it can run at any time
// after build() and any number of times. It should only read: an edit made from here would come
// back as another changed signal.
void EqualizerSheet::sync() {
    const EqualizerEditor& e = *editor_;
    const EqualizerSetting& s = e.setting();
    subtitle_->setText(q(e.subtitle()));
    picker_->setText(q(e.pickerLabel()));
    picker_->setToolTip(q(e.pickerTooltip()));
    picker_->setAccessibleName(q(e.pickerAccessibility()));
    picker_->updateGeometry();
    copy_->setEnabled(e.copyToAllEnabled());
    copy_->setToolTip(q(e.copyToAllTooltip()));
    // The leading spaces make room for the ring that PowerKey paints over the start of the text.
    bypass_->setText(QStringLiteral("    ") + q(e.bypassLabel()));
    bypass_->setStyle(ConsoleButtonStyle{true, s.enabled ? Console::green() : Console::amber(), 8, false});
    bypass_->setEnabled(e.bypassEnabled());
    bypass_->setToolTip(q(e.bypassTooltip()));
    bypass_->updateGeometry();

    presets_->setCurrent(s);
    const auto offered = e.suggestion();
    suggestionBox_->setVisible(offered.has_value());
    // The texts of a hidden suggestion are left as they were, since the box is not visible; they
    // are written again before it is next shown with an offer.
    if (offered) {
        try_->setText(QStringLiteral("\u2726 ") + q(e.tryLabel()));
        try_->setToolTip(q(e.tryTooltip()));
        dismiss_->setToolTip(q(e.dismissTooltip()));
        try_->updateGeometry();
    }
    const bool ab = e.hasABKeys();
    abNote_->setVisible(!ab);
    abBox_->setVisible(ab);
    if (ab) {
        a_->setStyle(ConsoleButtonStyle{e.aLit(), std::nullopt, 8, true});
        b_->setStyle(ConsoleButtonStyle{!e.aLit(), std::nullopt, 8, true});
        a_->setToolTip(q(e.aTooltip()));
        b_->setToolTip(q(e.bTooltip()));
        aToB_->setEnabled(e.aToBEnabled());
    }

    curve_->set(s, e.sampleRate());
    for (EQFader* f : bands_->faders()) f->refresh();
    bass_->refresh();
    preamp_->refresh();
    dim_->setOpacity(s.enabled ? 1.0 : 0.55);

    // The notice comes from the model rather than the editor, so it is picked up here whenever the
    // sheet is refreshed.
    const auto& notice = model_.notice();
    noticeRow_->setVisible(notice.has_value());
    if (notice) notice_->setText(q(notice->text));
    truth_->setText(q(e.truthLine()));
    const auto skipped = e.skippedBandsNote();
    skipped_->setVisible(skipped.has_value());
    if (skipped) skipped_->setText(q(*skipped));
    {
        // Without the blocker, setChecked would emit toggled and call setShowSpectrum in the
        // middle of the refresh, as if the user had clicked the box.
        const QSignalBlocker block(spectrum_);
        spectrum_->setChecked(e.showSpectrum());
    }
    syncMeters();
}

// The light refresh for a meter tick: it leaves the curve, keys and fader values alone. sync()
// ends with it too, so a change of output or bypass also reaches the meters.
void EqualizerSheet::syncMeters() {
    const EqualizerEditor& e = *editor_;
    const auto& faders = bands_->faders();
    for (size_t i = 0; i < faders.size(); ++i) faders[i]->setMeter(e.reading(int(i)));
    // The overlay needs both the user's choice and live meters; nullopt is passed otherwise, and
    // the levels are not even fetched then.
    bands_->setSpectrum(e.showSpectrum() && e.metersLive() ? std::optional(e.spectrumLevels()) : std::nullopt);
    const QString note = q(e.metersNote());
    if (meters_->text() != note) meters_->setText(note);
    ink(meters_, e.metersLive() ? Console::text() : Console::muted());
}

void EqualizerSheet::openPicker() {
    // A new menu is made on every click, so it lists the outputs as they are now, and it deletes
    // itself when it closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& o : editor_->outputChoices()) {
        // An ampersand in a menu text marks a shortcut letter, so device names go through
        // mnemonicSafe first.
        QAction* item = menu->addAction(PlainText::mnemonicSafe(q(EqualizerEditor::pickerName(o))));
        item->setCheckable(true);
        item->setChecked(o.uid == editor_->outputUID());
        // Copied because `o` refers into a temporary list that is gone by the time the user picks
        // an entry.
        const std::string uid = o.uid;
        connect(item, &QAction::triggered, editor_, [this, uid] { editor_->chooseOutput(uid); });
    }
    picker_->setMenu(menu);
    // popup() returns immediately; the choice arrives later through the triggered connection. The
    // point is the picker's lower left corner.
    menu->popup(picker_->mapToGlobal(QPoint(0, picker_->height())));
}

void EqualizerSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    ChassisPlate::paint(p, QRectF(rect()));
}

// Qt also sends show and hide events when a window is minimised and restored, so appear() and
// disappear() can run several times in one dialog's life.
void EqualizerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    editor_->appear();
}

void EqualizerSheet::hideEvent(QHideEvent* event) {
    editor_->disappear();
    QDialog::hideEvent(event);
}

void EqualizerSheet::keyPressEvent(QKeyEvent* event) {
    // Handled here so that Enter closes the sheet instead of pressing whichever key QDialog
    // regards as the default. Other keys go on to QDialog, where Escape rejects. Both ways end in
    // finished, and neither undoes edits, since those reach the model as they are made.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace quill
