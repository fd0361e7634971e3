// The interface kit's pieces, each page in the four looks.
#include "tools/snapshots/snapshot.h"

#include "app/kit/chrome.h"
#include "app/kit/controls.h"
#include "app/kit/meters.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"

#include <QPainter>

namespace quill::snapshots {
namespace {

// A page's ground: the machined chassis, or the porcelain ground in porcelain.
class Sheet : public QWidget {
public:
    // The title is painted, not added as a label, so a sheet's children are just the pieces placed
    // on it; meters() relies on that.
    explicit Sheet(QString title) : title_(std::move(title)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Console::sky() ? QColor(200, 204, 210) : QColor(18, 20, 24));
        // The inset is larger at the bottom, 24 against 16 on the other sides: a 900 x 480 page
        // has a ground of 868 x 440. The title is drawn last so that it lies on the ground.
        const QRectF ground = QRectF(rect()).adjusted(16, 16, -16, -24);
        if (ConsoleInterface::porcelain()) PorcelainGround::paint(p, ground, false);
        else ChassisBackground::paint(p, ground, false, {});
        p.setFont(KitFonts::monospaced(10, QFont::DemiBold));
        p.setPen(Paint::qcolor(Console::muted()));
        p.drawText(QRectF(40, 26, width() - 80, 18), Qt::AlignLeft | Qt::AlignVCenter, title_);
    }

private:
    QString title_;
};

// Puts a widget at a fixed spot and hands it back with its own type, so calls can be chained. A
// width or height of zero or less means the size hint's. The parent owns the widget from here on.
template <typename W>
W* place(QWidget* parent, W* widget, int x, int y, int w = -1, int h = -1) {
    // The parent is set before the hint is read, so a font or style taken from it counts in the
    // size.
    widget->setParent(parent);
    const QSize hint = widget->sizeHint();
    widget->setGeometry(x, y, w > 0 ? w : hint.width(), h > 0 ? h : hint.height());
    return widget;
}

// Places a piece that paints beyond its face, such as a shadow, with x, y, w and h meaning the
// face. The widget is made larger by the bleed: a face at 50, 60 of 200 x 110 becomes a widget at
// 34, 48 of 232 x 142. Children placed inside it count from the widget's corner, hence the 16 and
// 12 added to their positions on these pages.
template <typename S>
S* surface(QWidget* parent, S* s, int x, int y, int w, int h) {
    s->setBleed(QMargins(16, 12, 16, 20));
    return place(parent, s, x - 16, y - 12, w + 32, h + 32);
}

QWidget* chrome() {
    auto* sheet = new Sheet("Chrome: panels, wells, keys, lamps, wordmarks, labels");
    surface(sheet, new ConsolePanel(nullptr, 14, false), 50, 60, 200, 110);
    surface(sheet, new ConsolePanel(nullptr, 14, true), 280, 60, 200, 110);
    surface(sheet, new ConsoleWell(nullptr, 8), 510, 60, 160, 110);
    surface(sheet, new BevelPanel(nullptr, 14, false), 700, 60, 150, 110);
    // The labels belong to the sheet, not the panels, so they use sheet coordinates: 16 right and
    // 12 down from each face. They are added after the panels and so are drawn over them.
    place(sheet, new ConsoleSectionLabel("Panel"), 66, 72);
    place(sheet, new ConsoleSectionLabel("Lit panel"), 296, 72);
    place(sheet, new ConsoleSectionLabel("Well"), 526, 72);
    place(sheet, new SectionLabel("Machined panel"), 716, 72);

    int x = 44;
    // Lays the keys in a row: each takes its hinted width, and x moves on by that width plus 10,
    // so a longer text pushes the rest along. The pressed look comes from setDown, with no mouse
    // event.
    auto key = [&](const QString& text, ConsoleButtonStyle style, bool down = false, bool enabled = true) {
        auto* k = place(sheet, new ConsoleKey(text, nullptr, style), x, 210);
        k->setDown(down);
        k->setEnabled(enabled);
        x += k->width() + 10;
    };
    key("Mute", {});
    key("Solo", {true, Console::soloYellow(), 8, false});
    key("Lit", {true, std::nullopt, 8, false});
    key("Pressed", {}, true);
    key("Disabled", {}, false, false);
    key("Compact", {false, std::nullopt, 6, true});
    key("Compact lit", {true, Console::green(), 6, true});

    int lx = 50;
    // An empty colour passes none to the lamp. The last lamp is larger, and the step uses each
    // lamp's own width, so the gaps stay at 12.
    for (auto [on, colour, size] : {std::tuple{true, std::optional<Color>{}, 7.0}, std::tuple{false, std::optional<Color>{}, 7.0},
                                    std::tuple{true, std::optional<Color>{Console::red()}, 7.0},
                                    std::tuple{true, std::optional<Color>{Console::amber()}, 12.0}}) {
        auto* led = place(sheet, new LED(nullptr, on, colour, size), lx, 270);
        lx += led->width() + 12;
    }
    place(sheet, new Wordmark(nullptr, 30), 40, 320);
    place(sheet, new PorcelainWordmark(nullptr, 20), 460, 340);
    place(sheet, new SectionLabel("Section label"), 460, 300);
    place(sheet, new PorcelainSectionLabel("Porcelain label"), 620, 300);
    place(sheet, new ConsoleSectionLabel("Switching label"), 460, 420);
    return sheet;
}

QWidget* controls() {
    auto* sheet = new Sheet("Controls: long faders (0 dB, -6 dB, silence, +12 dB, x1.5), detent sliders");
    int x = 50;
    // Gains are linear: 20 x log10 of 0.501 is about -6 dB and of 3.981 about +12 dB, while 0 is
    // silence.
    for (double gain : {1.0, 0.501, 0.0, 3.981}) {
        auto* panel = surface(sheet, new ConsoleWell(nullptr, 8), x, 60, 80, 320);
        place(panel, new LongFader(nullptr, gain, 300), 16 + 10, 12 + 10);
        x += 100;
    }
    // Four steps of 100 have brought x to 450, so this well ends at 560, short of the slider panel
    // at 580.
    auto* big = surface(sheet, new ConsoleWell(nullptr, 8), x, 60, 110, 440);
    place(big, new LongFader(nullptr, 0.25, 420, ConsoleMetrics::withFactor(1.5)), 16 + 10, 12 + 10);

    auto* sliders = surface(sheet, new ConsolePanel(nullptr, 14, false), 580, 60, 260, 330);
    int y = 12 + 16;
    // Stacks the sliders: the width is fixed at 228, the panel's 260 less 16 on either side, while
    // the height comes from the hint and moves y on, with a gap of 22.
    auto slider = [&](const QString& title, float value, const DetentSpec& rules) {
        auto* s = place(sliders, new DetentSlider(title, nullptr, value, rules), 16 + 16, y, 228, -1);
        s->resize(228, s->height());
        y += s->height() + 22;
        return s;
    };
    slider("Bass", 0, DetentSpec::bass());
    slider("Bass", 4.5f, DetentSpec::bass());
    slider("Balance", -0.25f, DetentSpec::balance());
    slider("Balance", 1.0f, DetentSpec::balance());
    auto* typing = slider("Typing", -3, DetentSpec::bass());
    // Opens the value entry once the slider has its place and size, so the picture shows it in the
    // middle of typing.
    typing->typeValue();
    return sheet;
}

QWidget* meters() {
    auto* sheet = new Sheet("Meters: segments at 0, -46, -10 dB, clip; stereo; red-zone glow and clip lamp; 1 segment as 2");
    int x = 60;
    // As levels, 0.005 is about -46 dB and 0.3 about -10 dB.
    for (float level : {0.0f, 0.005f, 0.3f, 1.0f}) {
        place(sheet, new SegmentMeter(nullptr, 12), x, 70, 14, 200);
        // The last child is the meter just placed, as setParent appends to the list. Adding
        // another child between these two lines would make the cast wrong.
        static_cast<SegmentMeter*>(sheet->children().back())->setLevel(level);
        x += 44;
    }
    // The glow is a child of its meter, which owns it, and is made only when a state is given.
    // That state is fed separately from the levels, so the two needn't match.
    auto stereo = [&](float l, float r, int segments, std::optional<MeterGlow> glow) {
        auto* m = place(sheet, new StereoSegmentMeter(nullptr, segments), x, 70, 22, 200);
        m->setLevels(l, r);
        if (glow) (new RedZoneGlow(m))->setGlow(*glow);
        x += 70;
    };
    stereo(0.2f, 0.1f, 12, std::nullopt);
    MeterGlow hot;
    hot.update(0.8f, 1.0);
    stereo(0.8f, 0.75f, 12, hot);
    MeterGlow clipped;
    clipped.update(0.99f, 1.0);
    stereo(1.0f, 0.97f, 12, clipped);
    // A copy of hot, so it remembers the 0.8 at time 1.0 and is then given 0.3 at 1.2, while hot
    // itself stays as it was.
    MeterGlow fading = hot;
    fading.update(0.3f, 1.2);
    stereo(0.3f, 0.2f, 12, fading);
    stereo(1.0f, 0.0f, 1, std::nullopt);
    auto* mono = place(sheet, new SegmentMeter(nullptr, 0), x, 70, 14, 200);
    mono->setLevel(1.0f);
    return sheet;
}

// A plain widget instead of a Sheet, because the backgrounds are the pieces on show here. Its
// colour comes from the palette, which is painted only with auto-fill on.
QWidget* chassis() {
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Console::sky() ? QColor(200, 204, 210) : QColor(18, 20, 24));
    page->setPalette(pal);
    place(page, new ChassisBackground(nullptr, false), 0, 0, 420, 300)->setMargin(40);
    // A driver fed a loud left side and a beat, so the rim leans left in the hue's colour.
    static desktop::MemoryPreferenceStore store;
    // The background keeps a pointer to the driver after this function returns, so the driver, its
    // store and its clock are static. That also lets the clock function read now without capturing
    // it.
    static double now = 10;
    static MusicGlowDriver driver(store, {[] { return now; }, [] { return 0.6; }, [] { return false; }});
    // Fed only while inactive, so building the page again for another look reuses the state. The
    // loop covers 240 x 0.05 = 12 seconds, taking now from 10 to 22, with a louder left value
    // every tenth step, one beat each half second.
    if (!driver.state().active) {
        for (int i = 0; i < 240; ++i) {
            now += 0.05;
            driver.update(i % 10 == 0 ? 1.0f : 0.6f, 0.1f);
        }
    }
    place(page, new ChassisBackground(nullptr, false, &driver), 420, 0, 420, 300)->setMargin(40);
    place(page, new ChassisBackground(nullptr, true), 0, 300, 420, 240)->setMargin(40);
    return page;
}

QWidget* inkKit() {
    auto* sheet = new Sheet("Porcelain ink: heading, panel, buttons, picker keys");
    // The ink is fixed when the page is built, unlike the sheet's ground, so the look must be
    // chosen before this runs.
    const PorcelainInk ink = PorcelainInk::make(Console::sky());
    place(sheet, new PorcelainHeading("Now Playing", ink), 50, 60, 500, 24);
    auto* panel = surface(sheet, new PlayerPorcelainPanel(ink), 50, 110, 500, 140);
    place(panel, new PorcelainButton("Play", {ink, true}), 16 + 20, 12 + 20);
    auto* disabled = place(panel, new PorcelainButton("Disabled", {ink, true}), 16 + 120, 12 + 20);
    disabled->setEnabled(false);
    place(panel, new PorcelainButton("Plain", {ink, false}), 16 + 250, 12 + 20);
    auto* down = place(panel, new PorcelainButton("Pressed", {ink, false}), 16 + 340, 12 + 20);
    down->setDown(true);
    place(panel, new PorcelainPickerKey("Classic"), 16 + 20, 12 + 80);
    place(panel, new PorcelainPickerKey("Face"), 16 + 110, 12 + 80);
    return sheet;
}

QWidget* setup() {
    auto* sheet = new Sheet("Setup porcelain: heading, rule, panel, buttons, state marks");
    place(sheet, new SetupPorcelainHeading("Set up your outputs"), 50, 60);
    place(sheet, new SetupPorcelainRule(), 50, 90, 500, 1);
    auto* panel = surface(sheet, new SetupPorcelainPanel(), 50, 110, 500, 160);
    int x = 16 + 20;
    // Each button moves x on by its own width plus 12, so compact and longer ones keep equal gaps;
    // the marks below use a fixed step of 24.
    for (auto [text, primary, compact, enabled] : {std::tuple{"Continue", true, false, true}, std::tuple{"Skip", false, false, true},
                                                  std::tuple{"Later", true, false, false}, std::tuple{"Test", false, true, true}}) {
        auto* b = place(panel, new SetupPorcelainButton(text, nullptr, primary, compact), x, 12 + 20);
        b->setEnabled(enabled);
        x += b->width() + 12;
    }
    int mx = 16 + 20;
    for (auto [colour, pending] : {std::pair{SetupPorcelain::good(), false}, std::pair{SetupPorcelain::waiting(), true},
                                   std::pair{SetupPorcelain::bad(), false}, std::pair{SetupPorcelain::none(), true}}) {
        place(panel, new SetupPorcelainStateMark(colour, pending), mx, 12 + 90);
        mx += 24;
    }
    return sheet;
}

// Constructing the array registers the pages during static initialisation. Only the function
// pointers are passed, so no widget is made before there is an application.
const Register pages[] = {
    Register({"kit-chrome", QSize(900, 480), chrome}),
    Register({"kit-controls", QSize(880, 560), controls}),
    Register({"kit-meters", QSize(700, 320), meters}),
    Register({"kit-chassis", QSize(840, 540), chassis}),
    Register({"kit-porcelain-ink", QSize(600, 320), inkKit}),
    Register({"kit-setup-porcelain", QSize(600, 340), setup}),
};

}  // namespace
}  // namespace quill::snapshots
