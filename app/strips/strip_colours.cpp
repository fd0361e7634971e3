/*
 * Lets a strip be given a colour and a link group, and draws both. The model is the one store for
 * them: the two keys keep no copy of the colour or group but ask the model whenever they paint or
 * build a text. A pick therefore travels from the palette or menu to the model, and comes back as
 * a stripStylesChanged signal that makes the keys refresh. Clicking the colour key opens a popover
 * of rows; clicking the link key opens a menu that is rebuilt just before it shows.
 */
#include "app/strips/strip_colours.h"
#include "app/kit/plain_text.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/strip_popover.h"
#include "app/strips/strip_symbols.h"

#include <QActionGroup>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quill {

namespace {
// A string_view need not end in a null character, so its length is passed along.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
QString colourName(std::optional<StripColour> c) { return c ? qs(StripColours::name(*c)) : QStringLiteral("None"); }
}  // namespace

// MARK: colour paint

QColor StripColourPaint::resolve(std::string_view hex) {
    const auto rgb = StripColours::rgb(hex);
    // Text that cannot be read as a colour gives the muted grey of the console, so something
    // visible is still drawn.
    if (!rgb) return Paint::qcolor(Console::muted());
    return QColor::fromRgbF(float(rgb->red), float(rgb->green), float(rgb->blue));
}

QColor StripColourPaint::resolve(StripColour colour) {
    // The same strip colour has one shade for each look. paintDot asks again at each paint, so
    // after a change of look a repaint is enough.
    return resolve(Console::sky() ? StripColours::skyHex(colour) : StripColours::nightHex(colour));
}

void StripColourPaint::paintDot(QPainter& p, const QRectF& circle, std::optional<StripColour> colour) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (colour) {
        p.setPen(Qt::NoPen);
        p.setBrush(resolve(*colour));
        p.drawEllipse(circle);
    } else {
        const double width = 1.2;
        // Flat caps keep each dash at its set length; round or square ones would reach into the
        // gaps.
        QPen pen(Paint::qcolor(Console::muted()), width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({2 / width, 2 / width});  // 2 points on, 2 off: Qt counts in pen widths
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A pen draws half its width on either side of the path. Moving the ring in by 0.6 keeps
        // its outer edge on the given circle: a 16-point dot gets a path 14.8 across.
        p.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    }
    p.restore();
}

// MARK: palette

namespace {

// One choice in the palette. Its selected state is fixed when it is built, so showing another
// selection takes a new palette.
class PaletteRow : public QAbstractButton {
public:
    PaletteRow(std::optional<StripColour> colour, bool selected, QWidget* parent)
        : QAbstractButton(parent), colour_(colour), selected_(selected) {
        setText(colourName(colour));
        setAccessibleName(text());
        // The selected row reads as checked.
        setCheckable(true);
        setChecked(selected);
        setFixedHeight(ColourPalette::rowHeight);
        setCursor(Qt::PointingHandCursor);
        repaintOnThemeChange(this);
    }
    bool selected() const { return selected_; }

protected:
    // A checkable button would otherwise flip its tick at each click; clicked is still sent, and
    // that is what the palette listens to.
    void nextCheckState() override {}  // a pick, not a switch
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double mid = height() / 2.0;
        StripColourPaint::paintDot(p, QRectF(0, mid - 8, 16, 16), colour_);
        p.setFont(KitFonts::system(12, QFont::DemiBold));
        p.setPen(Paint::qcolor(Console::text()));
        // The name starts at 24, after the 16-point dot and a gap of 8. A selected row also gives
        // up the tick's width and 8 more on the right, so a long name is cut off before it reaches
        // the tick.
        const double right = selected_ ? width() - 8 - StripSymbols::side(11) : width();
        p.drawText(QRectF(24, 0, std::max(0.0, right - 24), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   text());
        if (selected_) {
            const double side = StripSymbols::side(11);
            StripSymbols::paint(p, QStringLiteral("checkmark"), QRectF(width() - side, mid - side / 2, side, side),
                                Paint::qcolor(Console::cyan()), true);
        }
    }

private:
    std::optional<StripColour> colour_;
    bool selected_;
};

}  // namespace

ColourPalette::ColourPalette(std::optional<StripColour> selected, std::function<void(std::optional<StripColour>)> pick,
                             QWidget* parent)
    : QWidget(parent), selected_(selected) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    column->addWidget(new ConsoleSectionLabel(QStringLiteral("Strip colour"), this), 0, Qt::AlignLeft);
    column->addSpacing(2);
    // "None" comes first, so row 0 takes the colour away and the colours follow from row 1 in the
    // order of StripColours::all.
    std::vector<std::optional<StripColour>> choices{std::nullopt};
    for (StripColour c : StripColours::all()) choices.push_back(c);
    // Each row's connection needs the callback; sharing one object saves a copy of the function,
    // and of whatever it captured, for each row.
    auto shared = std::make_shared<std::function<void(std::optional<StripColour>)>>(std::move(pick));
    for (const auto& choice : choices) {
        // Two empty optionals compare equal, so a strip without a colour has its "None" row
        // selected.
        auto* row = new PaletteRow(choice, choice == selected, this);
        connect(row, &QAbstractButton::clicked, this, [shared, choice] {
            if (*shared) (*shared)(choice);
        });
        column->addWidget(row);
        rows_.push_back(row);
    }
    setFixedWidth(paletteWidth);
    setAttribute(Qt::WA_TranslucentBackground);
}

QAbstractButton* ColourPalette::row(int index) const {
    // An index outside the rows, negative ones included, gives null.
    return index >= 0 && index < rowCount() ? rows_[size_t(index)] : nullptr;
}

int ColourPalette::selectedRow() const {
    for (int i = 0; i < rowCount(); ++i)
        if (static_cast<PaletteRow*>(rows_[size_t(i)])->selected()) return i;
    // Reached only when no row matches, as with a selected colour that StripColours::all does not
    // list.
    return -1;
}

// MARK: colour key

ColourKey::ColourKey(AudioModel& model, const AppEntry& entry, QWidget* parent) : EntryKey(model, entry, parent) {
    setCursor(Qt::PointingHandCursor);
    // This signal also follows changes made elsewhere, so the key need not know who set the
    // colour.
    connect(&model_, &AudioModel::stripStylesChanged, this, &ColourKey::refresh);
    connect(this, &QAbstractButton::clicked, this, &ColourKey::open);
    refresh();
}

std::optional<StripColour> ColourKey::colour() const { return model_.stripStyle(entry()).colour; }

QString ColourKey::accessibleValue() const { return colourName(colour()); }

void ColourKey::refresh() {
    // Only the texts are made here; the dot takes its colour from the model when the requested
    // repaint runs.
    const auto c = colour();
    const QString name = PlainText::isolated(entry().identity.name);
    setToolTip(c ? "Strip colour: " + colourName(c) + ". Click to change." : "Give " + name + " a strip colour");
    setAccessibleName(accessibleLabel());
    update();
}

QSizeF ColourKey::labelSize() const { return QSizeF(metrics().pt(14), metrics().pt(14)); }

QSize ColourKey::sizeHint() const {
    // Plain: the dot alone, with the same room around it as the keys beside it so the row lines up.
    const QMargins s = shadowMargins();
    const int side = int(std::ceil(metrics().pt(14)));
    return QSize(side + s.left() + s.right(), side + s.top() + s.bottom());
}

bool ColourKey::hitButton(const QPoint& pos) const {
    const QRectF face = faceRect();
    const QPointF d = QPointF(pos) - face.center();
    const double r = face.width() / 2;
    // Only the round dot takes clicks, not the corners of its box. With a face 14 wide the radius
    // is 7: a point 5 across and 5 down from the centre gives 50 against 49 and misses, while 4
    // and 5 give 41 and hit.
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void ColourKey::paintLabel(QPainter& p, const QRectF& face, const QColor&) {
    StripColourPaint::paintDot(p, face, colour());
}

void ColourKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF face = faceRect();
    const double side = std::min(face.width(), face.height());
    // The largest centred square keeps the dot round if the face is not square. The ink is left
    // empty because this key's paintLabel ignores it.
    paintLabel(p, QRectF(face.center().x() - side / 2, face.center().y() - side / 2, side, side), QColor());
}

bool ColourKey::choosing() const { return popover_ && popover_->isVisible(); }

ColourPalette* ColourKey::palette() const {
    // Null unless the popover is showing, so callers have to test the result.
    return choosing() ? qobject_cast<ColourPalette*>(popover_->content()) : nullptr;
}

void ColourKey::open() {
    // A click while the palette is showing leaves it as it is instead of stacking a second one.
    if (choosing()) return;
    // The callback lives in the palette's rows, so it guards against a key that has been destroyed
    // before a colour is picked.
    QPointer<ColourKey> self(this);
    auto* palette = new ColourPalette(colour(), [self](std::optional<StripColour> picked) {
        if (!self) return;
        // The entry is read at the moment of the pick, so the colour goes to the application the
        // key stands for then, even if that changed after the palette opened.
        self->model_.setStripColour(picked, self->entry());
        if (self->popover_) self->popover_->close();
    });
    popover_ = new StripPopover(this, palette);
    connect(popover_, &StripPopover::closed, this, [this] { update(); });
    popover_->show();
}

// MARK: colour cap

StripColourCap::StripColourCap(StripColour colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    installStripAccessibility();
    setProperty(decorationProperty, true);
    // The cap is decoration only; clicks on it go through to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    repaintOnThemeChange(this);
}

void StripColourCap::setColour(StripColour colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

QRectF StripColourCap::frame(double stripWidth, const ConsoleMetrics& m) {
    // With pt at scale 1, a strip 100 wide gets a cap 68 wide and 4 high, starting 16 in and 3
    // down. A strip narrower than the two insets gets a width of 0, not a negative one.
    return QRectF(m.pt(16), m.pt(3), std::max(0.0, stripWidth - 2 * m.pt(16)), m.pt(4));
}

void StripColourCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(Shapes::capsule(QRectF(rect())), shown());
}

// MARK: link picker

LinkPicker::LinkPicker(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : QMenu(QStringLiteral("Link"), parent), model_(model), entry_(new StripEntry(model, entry, this)) {
    // The titles list the other members by name, and these can change while the menu is closed, so
    // the rows are made afresh at each opening. The call below fills the menu once so that it has
    // its actions before then.
    connect(this, &QMenu::aboutToShow, this, &LinkPicker::rebuild);
    rebuild();
}

// Does not touch the rows: their titles and tick catch up at the next rebuild, while a triggered
// row already acts on the new entry.
void LinkPicker::setEntry(const AppEntry& entry) { entry_->set(entry); }

QString LinkPicker::title(int group, const AudioModel& model, const AppEntry& except) {
    QStringList names;
    const auto& styles = model.stripStyles();
    // The model's three lists in allEntries' order, read in place: every strip builds its picker.
    for (const auto* list : {&model.playing(), &model.openApps(), &model.notRunning()}) {
        for (const AppEntry& e : *list) {
            // The strip the menu belongs to is left out, so the title names only the others it
            // would join.
            if (e.id() == except.id()) continue;
            const auto it = styles.find(e.id());
            // A strip with no stored style, or with a style but no link, belongs to no group.
            if (it != styles.end() && it->second.link == group) names << QString::fromStdString(e.identity.name);
        }
    }
    const QString head = QStringLiteral("Link ") + QString::number(group);
    if (names.isEmpty()) return head;
    if (names.size() <= 3) return head + " (" + names.join(QStringLiteral(", ")) + ")";
    // The first three names are written out and the rest counted: five members A to E of group 2
    // give "Link 2 (A, B, C, +2)".
    return head + " (" + names.mid(0, 3).join(QStringLiteral(", ")) + ", +" + QString::number(names.size() - 3) + ")";
}

void LinkPicker::rebuild() {
    clear();
    // clear removes the actions but not the groups that held them, which are children of the menu.
    // Without this loop one more would be left behind at each opening.
    for (QActionGroup* g : findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) delete g;
    auto* exclusive = new QActionGroup(this);
    const AppEntry entry = entry_->get();
    // No link counts as 0, which is also the number of the "Not Linked" row, so one comparison
    // sets the tick for both cases.
    const int current = model_.stripStyle(entry).link.value_or(0);
    AudioModel* model = &model_;
    StripEntry* follow = entry_;
    for (int n = 0; n <= groups; ++n) {
        // Menus read an ampersand as the mark of a shortcut letter, and the title contains
        // application names that may have one.
        QAction* a = addAction(n == 0 ? QStringLiteral("Not Linked") : PlainText::mnemonicSafe(title(n, model_, entry)));
        a->setCheckable(true);
        a->setChecked(n == current);
        a->setData(n);
        exclusive->addAction(a);
        // The row holds the entry holder rather than the entry, so it links whichever application
        // the picker stands for when it is triggered.
        connect(a, &QAction::triggered, this, [model, follow, n] {
            model->setLink(n == 0 ? std::nullopt : std::optional<int>(n), follow->get());
        });
    }
}

// MARK: link key

LinkKey::LinkKey(AudioModel& model, const AppEntry& entry, QWidget* parent)
    : EntryKey(model, entry, parent), picker_(new LinkPicker(model, entry, this)) {
    connect(&model_, &AudioModel::stripStylesChanged, this, &LinkKey::refresh);
    // The three lists matter as well as the styles, because an application that comes, goes or
    // moves between them can change the names in the tooltip.
    connect(&model_, &AudioModel::playingChanged, this, &LinkKey::refresh);
    connect(&model_, &AudioModel::openAppsChanged, this, &LinkKey::refresh);
    connect(&model_, &AudioModel::notRunningChanged, this, &LinkKey::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The entry must be set before popup, which makes the menu rebuild its titles and tick
        // from it.
        picker_->setEntry(this->entry());
        picker_->popup(mapToGlobal(faceRect().bottomLeft().toPoint()));
    });
    refresh();
}

// 0 means not linked, as in the picker.
int LinkKey::group() const { return model_.stripStyle(entry()).link.value_or(0); }

QString LinkKey::help() const {
    QStringList names;
    for (const AppEntry& e : model_.linkPartners(entry())) names << QString::fromStdString(e.identity.name);
    // A group may have a single member, so the sentence needs words for an empty list.
    const QString members = names.isEmpty() ? QStringLiteral("no other strip yet") : names.join(QStringLiteral(", "));
    return "Link " + QString::number(group()) + ": moves and mutes with " + members +
           ". Hold Ctrl to move or mute this strip alone.";
}

QString LinkKey::accessibleLabel() const { return QStringLiteral("Link ") + QString::number(group()); }

void LinkKey::refresh() {
    if (group() == 0) return;  // the strip hides a key that has no group
    picker_->setEntry(entry());
    setToolTip(help());
    setAccessibleName(accessibleLabel());
    // The key is as wide as its number, so a new group can change the size the layout should give
    // it.
    updateGeometry();
    update();
}

namespace {
// Measuring and drawing share this font, so the room reserved for the number fits what is drawn.
QFont linkNumberFont(const ConsoleMetrics& m) { return KitFonts::system(m.font(10.5), QFont::ExtraBold); }
}  // namespace

QSizeF LinkKey::labelSize() const {
    const ConsoleMetrics& m = metrics();
    const double symbol = StripSymbols::side(m.font(9));
    const double number = QFontMetricsF(linkNumberFont(m)).horizontalAdvance(QString::number(group()));
    return QSizeF(symbol + 2 + number, m.pt(18));
}

QSize LinkKey::sizeHint() const {
    // On its well: the label with pt(4) either side, pt(18) high, and the key row's usual room around.
    const QMargins s = shadowMargins();
    const QSizeF label = labelSize();
    // Rounded up so that the number is not clipped: a label 20.3 wide with 4 on either side comes
    // to 28.3 and takes 29, before the margins are added.
    return QSize(int(std::ceil(label.width() + 2 * metrics().pt(4))) + s.left() + s.right(),
                 int(std::ceil(label.height())) + s.top() + s.bottom());
}

void LinkKey::paintLabel(QPainter& p, const QRectF& face, const QColor& ink) {
    const ConsoleMetrics& m = metrics();
    const QSizeF size = labelSize();
    const double symbol = StripSymbols::side(m.font(9));
    // Symbol, gap and number are centred as one block; the number then starts 2 after the symbol,
    // the same gap labelSize counts.
    const double left = face.center().x() - size.width() / 2;
    StripSymbols::paint(p, QStringLiteral("link"), QRectF(left, face.center().y() - symbol / 2, symbol, symbol), ink, true);
    p.setFont(linkNumberFont(m));
    p.setPen(ink);
    p.drawText(QRectF(left + symbol + 2, face.top(), size.width() - symbol - 2, face.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::number(group()));
}

void LinkKey::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    ConsoleWell::paint(p, face, 5);
    QColor ink = Paint::qcolor(Console::cyan());
    // A factor of 130 divides the brightness by 1.3, leaving about 77 percent while the key is
    // held down.
    if (isDown()) ink = ink.darker(130);
    paintLabel(p, face, ink);
}

}  // namespace quill
