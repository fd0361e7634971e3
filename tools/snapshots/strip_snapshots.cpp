// The channel strips: wide and narrow, a linked and coloured strip, the pieces and the master meter,
// on a model over the simulated demo world (the rows are made up, so every look is shown at once).
#include "tools/snapshots/snapshot.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/model/audio_model.h"
#include "app/strips/channel_strip.h"
#include "app/strips/output_chip.h"
#include "app/strips/output_chooser.h"
#include "app/strips/output_level_row.h"
#include "app/strips/output_list.h"
#include "app/strips/speaker_editors.h"
#include "app/strips/strip_popover.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/search_field.h"
#include "app/strips/strip_keys.h"
#include "app/strips/strip_meters.h"
#include "app/strips/strip_colours.h"
#include "app/strips/strip_menu.h"
#include "app/strips/vu_meter.h"
#include "core/hardware/channel_mode.h"
#include "core/manager/route_manager.h"
#include "core/route/dsp/crossover.h"
#include "platform/audioserver/simulated_audio_server.h"
#include "platform/audioserver/world_description.h"
#include "platform/desktop/preference_store.h"

#include <QDir>
#include <QPainter>
#include <filesystem>

namespace quill::snapshots {
namespace {

// One model for every page: the demo world on the manual clock, settings in a scratch folder.
AudioModel& demoModel() {
    // The initialiser runs on the first call and not again, so what one page sets on the model
    // (styles, outputs, meter readings) is still there for the pages built after it. A page has to
    // set whatever it relies on. The process id in the folder name keeps two runs at the same time
    // from sharing a settings file.
    static std::unique_ptr<AudioModel> model = [] {
        auto server = std::make_shared<hal::SimulatedAudioServer>(hal::demoWorld(), hal::Clock::manual);
        hal::install(server);
        const auto folder = std::filesystem::temp_directory_path() / ("quill-strip-snapshots-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        auto settings = std::make_shared<Settings>(folder / "settings.json");
        auto manager = RouteManager::make(settings);
        // Being static, the store finishes construction before the model does, so at exit the
        // model is destroyed first and the store after it.
        static auto preferences = std::make_shared<desktop::MemoryPreferenceStore>();
        return std::make_unique<AudioModel>(manager, DesktopServices{}, preferences);
    }();
    return *model;
}

// The main output is the speakers, and the count includes it: 4 adds out-1 (USB DAC), out-2
// (Output 2) and out-3 (Output 3), while 1 adds nothing. The preference is filled in every case,
// so callers may write through it without a test.
AppEntry made(const std::string& bundleID, const std::string& name, int outputs, bool playing, bool routed,
              float volume = 1.0f) {
    AppRoutePreference pref(bundleID, name, "speakers", "MacBook Speakers", volume);
    if (outputs > 1) {
        std::vector<RouteOutput> extra;
        for (int i = 1; i < outputs; ++i) {
            RouteOutput o;
            o.uid = "out-" + std::to_string(i);
            o.name = i == 1 ? "USB DAC" : "Output " + std::to_string(i);
            extra.push_back(o);
        }
        pref.extraOutputs = extra;
    }
    return AppEntry(AppIdentity(bundleID, name), pref, playing, true, routed, {});
}

// The glow follows the louder side: 0.5 and 0.42 feed it 0.5, at time 0. The clipped flag is
// written after the update, so the caller's value is the one that stands.
void show(StripMeterCell* cell, float left, float right, bool clipped = false) {
    StripReading r;
    r.left = left;
    r.right = right;
    r.glow.update(std::max(left, right), 0);
    r.glow.clipped = clipped;
    cell->setReading(r);
}

// The console's ground, with a title.
class Ground : public QWidget {
public:
    explicit Ground(QString title) : title_(std::move(title)) {}

protected:
    // The look is asked for at each paint and not stored, so a page follows the interface in force
    // when it is drawn. The order matters: the margin fills the whole widget, the ground covers
    // all but 8 points at each edge, and the title comes last or the ground would hide it.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Console::sky() ? QColor(200, 204, 210) : QColor(18, 20, 24));
        const QRectF ground = QRectF(rect()).adjusted(8, 8, -8, -8);
        if (ConsoleInterface::porcelain()) PorcelainGround::paint(p, ground, false);
        else ChassisBackground::paint(p, ground, false, {});
        p.setFont(KitFonts::monospaced(10, QFont::DemiBold));
        p.setPen(Paint::qcolor(Console::muted()));
        // The title takes the band from y 16 to 34; pages place their content at 44 or lower to
        // stay clear of it.
        p.drawText(QRectF(30, 16, width() - 60, 18), Qt::AlignLeft | Qt::AlignVCenter, title_);
    }

private:
    QString title_;
};

// The page is made without a parent, so it passes to the caller; the context and the strips are
// its children and are deleted with it.
QWidget* strips(bool narrow) {
    AudioModel& model = demoModel();
    auto* page = new Ground(narrow ? "Channel strips, narrow" : "Channel strips, wide: plain, two outputs, linked and coloured");
    // A strip's constructor takes no narrow flag, so the width is told to the context here and to
    // the layout below. Both need the same flag, or the frames would be measured for the other
    // width.
    auto* context = new StripContext(page, ConsoleMetrics::base, narrow);
    (void)context;
    const AppEntry player = made("com.example.Player", "Music", 1, true, true, 0.7f);
    AppEntry radio = made("com.example.Radio", "Radio", 2, true, true, 0.35f);
    // Muted but still playing, and its meter gets a signal below, so the strip shows both at once.
    radio.preference->muted = true;
    AppEntry podcasts = made("com.example.Podcasts", "Podcasts", 4, false, true);
    // The flat setting goes in first because the next line writes through it, and there must be a
    // setting to write to.
    podcasts.preference->equalizer = EqualizerSetting::flat();
    podcasts.preference->equalizer->bassDB = 4;
    podcasts.preference->balance = -0.3f;
    // Unlike the rows from made(), this one has no preference at all, which gives the strip of an
    // application without a route.
    const AppEntry browser(AppIdentity("org.example.Browser", "Browser"), std::nullopt, false, true, false, {});
    AudioModel::StripStyles styles;
    styles[podcasts.id()] = StripStyle(StripColour::violet, 2);
    styles[radio.id()] = StripStyle(StripColour::lime, std::nullopt);
    // The styles are in the model before any strip is built. Podcasts has both parts of a style,
    // radio a colour alone, and the other two have no entry.
    model.setStripStyles(styles);

    const StripLayout layout(ConsoleMetrics::base, narrow);
    double x = 30;
    for (const AppEntry& e : {player, radio, podcasts, browser}) {
        auto* strip = new ChannelStrip(model, e, page);
        strip->setGeometry(int(x), 44, int(layout.width()), int(strip->heightFor(layout.faderMin() + 60)));
        // The position stays a double and is cut to whole points at each placement, so a
        // fractional strip width does not build up into a growing error along the row.
        x += layout.width() + 12;
    }
    // Cells are looked up by application, so the readings go through the model's meters and not
    // through the strip objects. Browser is given none. Podcasts is clipped by the flag alone, its
    // levels of 0.98 and 0.9 being below 1.
    show(model.meters().cell(player), 0.5f, 0.42f);
    show(model.meters().cell(radio), 0.2f, 0.25f);
    show(model.meters().cell(podcasts), 0.98f, 0.9f, true);
    return page;
}

QWidget* pieces() {
    AudioModel& model = demoModel();
    auto* page = new Ground("Strip pieces: keys, search field, level rows, empty console, master meter");
    new StripContext(page);
    const AppEntry player = made("com.example.Player", "Music", 2, true, true);
    int y = 50;
    auto* mute = new MuteKey(model, player, page);
    mute->move(30, y);
    auto* solo = new SoloKey(model, player, page);
    solo->move(70, y);
    auto* clear = new ClearSoloButton(model, page);
    clear->move(120, y);
    auto* search = new SearchField(page);
    search->setGeometry(260, y + 2, 240, SearchField::rowHeight);
    // A second field with text in it, beside the empty one, so both states are in the picture.
    auto* searching = new SearchField(page);
    searching->setGeometry(520, y + 2, 240, SearchField::rowHeight);
    searching->setText("Rad");
    y += 50;
    RouteOutput half;
    half.uid = "out-1";
    half.name = "USB DAC";
    half.volume = 0.5f;
    RouteOutput def;
    // The reserved uid makes this the row of an output that follows the system default, against
    // the named device in the row above it.
    def.uid = AppRoutePreference::systemDefaultUID;
    def.name = "System Default";
    (new OutputLevelRow(model, player, half, page))->setGeometry(30, y, 160, 16);
    (new OutputLevelRow(model, player, def, page))->setGeometry(30, y + 24, 160, 16);
    auto* empty = new EmptyConsole(page);
    empty->move(240, y);
    auto* master = new MasterMeter(model.meters(), 120, page);
    // The height of 120 is given to the constructor and again here, and the two should change
    // together. With y at 100 by now, the meter spans 420 to 540 on a page 600 high.
    master->setGeometry(30, y + 320, 600, 120);
    master->dial(0)->setLevel(0.5f);
    master->dial(1)->setLevel(0.9f);
    // The swing is ended after the level is set: the picture is one moment, and would otherwise
    // catch the needle on its way.
    master->dial(0)->finishSwing();
    master->dial(1)->finishSwing();
    return page;
}

// The palette as its popover shows it.
class PalettePopover : public QWidget {
public:
    // The palette is sized before its width is read, then moved right by the arrow's length. That
    // leaves a bare strip at the left edge where the frame, painted beneath the child, can draw
    // its arrow.
    explicit PalettePopover(QWidget* parent) : QWidget(parent) {
        auto* palette = new ColourPalette(StripColour::rose, {}, this);
        palette->adjustSize();
        palette->move(StripPopover::arrowLength, 0);
        resize(palette->width() + StripPopover::arrowLength, palette->height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        StripPopover::paintFrame(p, QRectF(rect()));
    }
};

QWidget* meters() {
    AudioModel& model = demoModel();
    auto* page = new Ground("Master meter, 90 and 160 points high; the strip colour palette (Rose chosen)");
    InterfaceThemeRoot::install(page);
    new StripContext(page);
    // The second frame's right level, 1.2, lies above 1 to show a needle driven past it. The wider
    // meter ends at x 550, which leaves room for the palette at 600.
    struct Placed {
        QRect frame;
        float left, right;
    } placed[] = {{QRect(30, 50, 300, 90), 0.1f, 0.708f}, {QRect(30, 170, 520, 160), 0.5f, 1.2f}};
    for (const Placed& at : placed) {
        auto* master = new MasterMeter(model.meters(), at.frame.height(), page);
        master->setGeometry(at.frame);
        master->dial(0)->setLevel(at.left);
        master->dial(1)->setLevel(at.right);
        master->dial(0)->finishSwing();
        master->dial(1)->finishSwing();
    }
    (new PalettePopover(page))->move(600, 50);
    return page;
}

// These constants are initialised before main, when no widget can exist yet, so they hand over
// functions and not finished pages. The lambdas are there to fix the narrow argument; pages
// without arguments are passed directly.
const Register wide({"strips-wide", QSize(860, 640), [] { return strips(false); }});
const Register narrow({"strips-narrow", QSize(580, 700), [] { return strips(true); }});
const Register parts({"strip-pieces", QSize(820, 600), pieces});
const Register needles({"strip-vu-meters", QSize(840, 360), meters});

// MARK: outputs

// The outputs the output pages offer: rates, a safety note and several kinds of speaker.
void offerOutputs(AudioModel& model) {
    // The uids tie in with the rows: made() routes to speakers and out-1, both offered here, while
    // its out-2 and out-3 are not. The list goes into the shared model, so it outlasts the page
    // that asked for it.
    model.setOutputs({
        {"hdmi", "HDMI Output Audio", "display", 44100},
        {"speakers", "MacBook Speakers", "laptopcomputer", 48000},
        {"phones", "Studio Headphones", "headphones", 48000, false,
         std::string("Bluetooth outputs can drop to call quality while a microphone is in use.")},
        {"out-1", "USB DAC", "hifispeaker.fill", 48000},
        {"zero", "Virtual Output", "waveform", 0},
    });
    model.setDefaultOutputUID(std::string("speakers"));
    // This delay is what the HDMI chip and the speaker delay editor have to show.
    model.setSpeakerDelays({{"hdmi", 12}});
}

RouteOutput output(const std::string& uid, const std::string& name) {
    RouteOutput o;
    o.uid = uid;
    o.name = name;
    return o;
}

// A popover's body around its content, as the popover window draws it.
class PopoverFrame : public QWidget {
public:
    // Takes over the content, which callers make without a parent. Adoption comes before the frame
    // is first shown, so the content appears together with it, and the frame's size is taken from
    // the content once that has been adjusted.
    PopoverFrame(QWidget* content, QWidget* parent) : QWidget(parent) {
        content->setParent(this);
        content->adjustSize();
        content->move(StripPopover::arrowLength, 0);
        resize(content->width() + StripPopover::arrowLength, content->height());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        StripPopover::paintFrame(p, QRectF(rect()));
    }
};

QWidget* chips() {
    AudioModel& model = demoModel();
    offerOutputs(model);
    auto* page = new Ground("Output chips: no route, 48k, 44.1k mono split delayed and coloured, safety mark, missing, rate 0; lists");
    new StripContext(page);
    const AppEntry player = made("com.example.Player", "Music", 2, true, true);
    AudioModel::StripStyles styles;
    // The colour belongs to the application, not to the output, so of the chips below it reaches
    // the one whose row uses this player.
    styles[player.id()] = StripStyle(StripColour::rose, std::nullopt);
    model.setStripStyles(styles);
    const AppEntry plain(AppIdentity("org.example.Browser", "Browser"), std::nullopt, false, true, false, {});
    RouteOutput hdmi = output("hdmi", "HDMI Output Audio");
    hdmi.channelMode = ChannelMode::mono;
    hdmi.crossover = Crossover(Crossover::Role::low, 80);
    RouteOutput left = output("phones", "Studio Headphones");
    left.channelMode = ChannelMode::left;
    // One row for each case in the title. The uid "gone" is not among the offered outputs, which
    // makes it the missing one; "zero" is offered, but with a rate of 0.
    const std::pair<AppEntry, std::optional<RouteOutput>> rows[] = {
        {plain, std::nullopt},
        {made("com.example.Radio", "Radio", 1, true, true), output("speakers", "MacBook Speakers")},
        {player, hdmi},
        {made("com.example.Radio", "Radio", 1, true, true), left},
        {made("com.example.Radio", "Radio", 1, true, true), output("gone", "Old DAC")},
        {made("com.example.Radio", "Radio", 1, true, true), output("zero", "Virtual Output")},
    };
    int y = 50;
    for (const auto& [entry, o] : rows) {
        auto* c = new OutputChip(model, entry, 0, o, page);
        const QMargins m = StripKey::shadowMargins();
        // The margins are added outside the 160 by 22 face, so the shadow has room and the visible
        // chips still line up at x 30, 34 points apart.
        c->setGeometry(QRect(30, y, 160, 22).marginsAdded(m));
        y += 34;
    }
    // Whole lists: four outputs wide, two narrow.
    const AppEntry four = made("com.example.Podcasts", "Podcasts", 4, false, true);
    // Inside this function the names wide and narrow mean layouts and hide the page constants
    // declared above.
    const StripLayout wide(ConsoleMetrics::base, false);
    auto* list = new OutputList(model, four, page);
    list->setGeometry(240, 50, int(wide.width() - 2 * wide.inset()), int(wide.outputsHeight(4)));
    auto* narrowBox = new QWidget(page);
    // The box carries a narrow context of its own, so the list inside it can be narrow on a page
    // whose other lists are wide.
    new StripContext(narrowBox, ConsoleMetrics::base, true);
    const StripLayout narrow(ConsoleMetrics::base, true);
    narrowBox->setGeometry(460, 50, int(narrow.width()), int(narrow.outputsHeight(2)) + 10);
    auto* small = new OutputList(model, made("com.example.Radio", "Radio", 2, true, true), narrowBox);
    small->setGeometry(0, 0, int(narrow.width() - 2 * narrow.inset()), int(narrow.outputsHeight(2)));
    auto* single = new OutputList(model, made("com.example.Radio", "Radio", 1, true, true), page);
    single->setGeometry(460, 150, int(wide.width() - 2 * wide.inset()), int(wide.outputsHeight(1)));
    return page;
}

QWidget* chooser() {
    AudioModel& model = demoModel();
    offerOutputs(model);
    auto* page = new Ground("Output chooser: first output of two, a further output, the add chip");
    new StripContext(page);
    const AppEntry radio = made("com.example.Radio", "Radio", 2, true, true);
    const auto outputs = radio.outputs();
    (new PopoverFrame(new OutputChooser(model, radio, 0, outputs[0], {}), page))->move(30, 50);
    (new PopoverFrame(new OutputChooser(model, radio, 1, outputs[1], {}), page))->move(310, 50);
    // Index 2 is one past the two outputs radio already has, the place a new output would take.
    // The chip below uses 1 for the same reason, its application having a single output.
    auto* add = new AddOutputChip(model, radio, 2, page);
    add->move(600, 50);
    const AppEntry onDefault(AppIdentity("org.example.Browser", "Browser"),
                             AppRoutePreference("org.example.Browser", "Browser", std::string(AppRoutePreference::systemDefaultUID),
                                                "System Default", 1.0f),
                             false, true, true, {});
    auto* choose = new AddOutputChip(model, onDefault, 1, page);
    choose->move(600, 90);
    return page;
}

QWidget* popovers() {
    AudioModel& model = demoModel();
    offerOutputs(model);
    auto* page = new Ground("More-outputs popover, speaker delay editor, output bass editor");
    new StripContext(page);
    const AppEntry podcasts = made("com.example.Podcasts", "Podcasts", 4, false, true);
    (new PopoverFrame(new OutputListPopover(model, podcasts, {}), page))->move(30, 50);
    (new PopoverFrame(new SpeakerDelayEditor(model, "hdmi", "HDMI Output Audio", {}), page))->move(450, 50);
    // Two outputs are needed here, because the bass editor below takes the one at index 1.
    const AppEntry radio = made("com.example.Radio", "Radio", 2, true, true);
    (new PopoverFrame(new OutputBassEditor(model, radio, radio.outputs()[1], "USB DAC", {}), page))->move(450, 250);
    return page;
}

// Content sits at fixed coordinates, so a page that gains a row or a wider popover needs its size
// raised here too.
const Register outputChips({"output-chips", QSize(720, 300), chips});
const Register outputChooser({"output-chooser", QSize(760, 380), chooser});
const Register outputPopovers({"output-popovers", QSize(800, 520), popovers});

}  // namespace
}  // namespace quill::snapshots
