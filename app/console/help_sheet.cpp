/*
 * Writes the manual's texts for one kind of desktop and shows them in a window-modal dialog.
 * build() fills in the words that depend on the desktop and two limits taken from the engine,
 * sections() keeps the finished list, and the HelpSheet constructor turns each section into a
 * title and a wrapped paragraph in a scrolling column. applyScheme() then colours the sheet, once
 * its labels exist and again whenever the sky look changes. The texts are read while the sheet is
 * being built, so an open sheet changes its colours but not its words.
 */
#include "app/console/help_sheet.h"

#include "app/kit/chrome.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "core/manager/route_manager.h"
#include "core/state/app_route_preference.h"

#include "app/kit/state/theme_state.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <map>

namespace quill {

namespace HelpContent {

namespace {
// Assembles the whole list for one desktop. Of the argument it reads tray and pipewire and nothing
// else, which is what lets sections() keep one list per pair of these values. A text that used
// another field would need that field in the key there as well.
std::vector<HelpSection> build(const PlatformWords::Desktop& desktop) {
    const QString mixer = QString::fromStdString(PlatformWords::mixerPlace(desktop.tray));
    // With a tray the place is named on its own; without one it follows "the mixer" in brackets.
    // Either way the words fit in front of "and the Scenes menu list them too" under Scenes.
    const QString scenesToo = desktop.tray ? mixer : QStringLiteral("the mixer (") + mixer + QStringLiteral(")");
    // A complete sentence in both cases, because it is appended as the end of the Pausing text.
    const QString sameSwitch = desktop.tray ? QStringLiteral("The tray icon has the same switch.")
                                            : QStringLiteral("The mixer, ") + mixer + QStringLiteral(", has the same switch.");
    const QString server = QString::fromStdString(PlatformWords::soundServer(desktop.pipewire));
    // Both forms stop at "that", so the fixed words " needs no permission" can follow. With
    // PipeWire the text reads "on the desktop's PipeWire that needs no permission".
    const QString hearing = desktop.pipewire ? QStringLiteral("on the desktop's PipeWire that")
                                             : QStringLiteral("on the simulated sound server it plays through here, that");
    // This limit and the next come from the constants themselves, so the manual follows when
    // either of them is changed.
    const QString maxOutputs = QString::number(AppRoutePreference::maxOutputs);
    const QString budget = QString::number(RouteManager::defaultLiveRouteBudget);
    // The sheet shows the sections in the order of this list. Neighbouring literals are joined
    // when compiled; the + signs mark the places where a value of this desktop or a limit goes in.
    return {
        {QStringLiteral("Every app is a channel strip"),
         QStringLiteral("Playing Now shows apps making sound, Open shows every other running app (Spotify between songs, say), "
                        "and Not Running shows apps you set up ahead of time. Each strip has its own outputs, equalizer, bass "
                        "and volume.")},
        {QStringLiteral("Send an app to a speaker"),
         QStringLiteral("Click the first key under Outputs on the app's strip and choose a speaker. The sound moves straight "
                        "away, even mid-song. System Default sends it back to wherever the system plays sound.")},
        {QStringLiteral("Many speakers at once"),
         QStringLiteral("Click Add under Outputs to send the same app to another speaker as well (up to ") + maxOutputs +
             QStringLiteral("); past three, a \u201C+N more\u201D chip opens the full list. Several apps can share one speaker "
                            "too. The Output Bus at the top lists every app set to each speaker; an app's icon is lit while the "
                            "app is actually routed there, and dim while it is waiting, not running or paused. Quillotone routes "
                            "at most ") +
             budget + QStringLiteral(" app-and-speaker pairs at once and says so if more are wanted.")},
        {QStringLiteral("Equalizer and presets"),
         QStringLiteral("EQ opens a 25-band graphic equalizer on the standard one-third-octave frequencies (50 Hz to 12.5 kHz), "
                        "\u00B112 dB per band, with presets such as Voice, Dance, Game, Bass and Treble. Each output of each app "
                        "has its own: pick the output at the top of the sheet, or copy one curve to all of them. Beside every "
                        "band a meter shows what actually leaves for that speaker. Presets that boost also lower the preamp "
                        "(by up to 12 dB), so the loudest point of the curve stays within about +3 dB.")},
        {QStringLiteral("New devices"),
         QStringLiteral("When a speaker, headset or other audio device appears while Quillotone is open, a banner across the "
                        "top names it and offers to send the app playing now, or any app, to it; the window's edge glows red "
                        "for a moment. A device that goes away is named too, with what happened to the apps that used it.")},
        {QStringLiteral("Bass and volume"),
         QStringLiteral("Bass lifts or cuts the low end by up to 12 dB. The fader sets the app's level in decibels without "
                        "touching your computer's volume. Double-click either to reset it. Any of these work even on an app left on "
                        "System Default: Quillotone then keeps it on whatever output the system uses.")},
        {QStringLiteral("Precise control and the keyboard"),
         QStringLiteral("Hold Alt (or Shift) while dragging any fader or knob for fine steps; Alt+click it to put it "
                        "back to 0 dB or the centre. Double-click a value (the dB beside a fader, Bass, Balance, an equalizer "
                        "band) to type one, such as -6, +3.5 or L 40, then press Return; Esc leaves it as it was. Tab moves "
                        "between faders and knobs; the arrow keys nudge the one in focus, Alt with an arrow by the finest "
                        "step, and Return lets you type its value.")},
        {QStringLiteral("What Quillotone did"),
         QStringLiteral("Click the status display at the top (or View \u203A Show Events, Ctrl+Alt+E) for the events log: "
                        "routes made and dropped, devices connected and gone, the limiter holding an app's peaks, and errors, "
                        "each with its time. Filter it by kind or by text, and Copy puts what is shown on the clipboard. It is "
                        "kept in memory only and never shows your computer's user name.")},
        {QStringLiteral("Playing in two places"),
         QStringLiteral("In the \u2026 menu on a strip, Also Play on Its Usual Output keeps the app playing where it normally "
                        "would as well. It is unavailable while the app has no speaker of its own or is already sent to the "
                        "default output, because it would then play twice on the same speaker.")},
        {QStringLiteral("Scenes"),
         QStringLiteral("SCENES at the top saves the whole console under a name, such as Work, Music or Call: every app's "
                        "outputs, levels, mute, balance and equalizers. Recalling a scene moves the sound with a short ramp, "
                        "so nothing clicks. The first nine scenes have the shortcuts Meta+Alt+1 to 9, which work from "
                        "any app; ") + scenesToo + QStringLiteral(" and the Scenes menu list them too. Manage Scenes "
                        "renames, reorders, deletes, exports and imports them as a JSON file.")},
        {QStringLiteral("Pausing"),
         QStringLiteral("The ROUTING key at the top pauses everything: each app plays where the system sends it, and your choices "
                        "are kept for when you turn it back on. ") + sameSwitch},
        {QStringLiteral("Hearing other apps"),
         QStringLiteral("Quillotone hears other apps to pick up each one's sound and play it elsewhere; ") + hearing +
             QStringLiteral(" needs no permission. Nothing is recorded to disk and nothing is sent anywhere. Where "
                        "the sound server does refuse, a notice says so: allow Quillotone there, then choose Try Again. "
                        "Help \u203A Setup Guide checks it and notices by itself when it is allowed, then plays a test "
                        "chime on the speaker you pick.")},
        {QStringLiteral("When a speaker disconnects"),
         QStringLiteral("The app keeps playing on its other outputs, or goes back to the system output, and returns to the "
                        "speaker by itself when it reconnects.")},
        {QStringLiteral("Good to know"),
         QStringLiteral("Quillotone plays through ") + server + QStringLiteral(". It never changes your computer's default "
                        "output or any device's volume. Some apps must be relaunched once before they can be routed. Bluetooth headsets in call mode "
                        "are low quality and make poor destinations.")},
        {QStringLiteral("When something goes wrong"),
         QStringLiteral("Choose \u2026 \u203A Export Diagnostics. It writes a text file to the place you choose, describing "
                        "your devices, apps, routes and recent routing events. Nothing is sent anywhere unless you send the "
                        "file yourself.")},
        {QStringLiteral("Privacy"),
         QStringLiteral("No account, no subscription, no telemetry. Your choices are stored only on this computer, in Quillotone's "
                        "own settings file.")},
    };
}
}  // namespace

// Returns a reference into the static map. Inserting into a std::map does not move the elements it
// already holds, so a reference handed out earlier stays valid when the list for another desktop
// is added.
const std::vector<HelpSection>& sections(const PlatformWords::Desktop& desktop) {
    // One list per kind of desktop, each built on its first read.
    static std::map<std::pair<bool, bool>, std::vector<HelpSection>> lists;
    // Two flags give at most four lists. The key has to cover whatever build() reads from the
    // desktop, or one desktop would be given the texts of another.
    auto key = std::make_pair(desktop.tray, desktop.pipewire);
    auto it = lists.find(key);
    // build() runs on a miss only; a second call with the same two flags returns the very same
    // list.
    if (it == lists.end()) it = lists.emplace(key, build(desktop)).first;
    return it->second;
}

}  // namespace HelpContent

// Builds the sheet from top to bottom: header row, divider, scrolling sections, and the colours
// last. The widgets get a parent on creation or when their layout is installed, so they go with
// the dialog and the three member pointers own nothing.
HelpSheet::HelpSheet(std::function<void()> openSetupGuide, QWidget* window, const PlatformWords::Desktop& desktop)
    : QDialog(window), openSetupGuide_(std::move(openSetupGuide)) {
    setObjectName("helpSheet");
    setWindowTitle(QStringLiteral("Using Quillotone"));
    setWindowModality(Qt::WindowModal);
    // The size does not follow the texts. A longer manual makes the scrolling column longer and
    // leaves the dialog as it is.
    setFixedSize(width, height);

    auto* column = new QVBoxLayout(this);
    // No margins here, so the divider and the scroll bar reach the edges of the sheet; the header
    // and the sections bring their own 20 points.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* wordmark = new Wordmark(this, 24);
    // Held at its natural size, so the layout neither stretches nor squeezes the drawing.
    wordmark->setFixedSize(wordmark->sizeHint());
    titles->addWidget(wordmark, 0, Qt::AlignLeft);
    auto* heading = new QLabel(QStringLiteral("Using Quillotone"), this);
    heading->setObjectName("helpHeading");
    heading->setFont(KitFonts::system(17, QFont::DemiBold));
    titles->addWidget(heading);
    header->addLayout(titles);
    header->addStretch(1);
    guide_ = new QPushButton(QStringLiteral("Setup Guide\u2026"), this);
    // A push button in a dialog is auto-default unless told otherwise and would take the Return
    // key while focused. With this off, Return stays with Done.
    guide_->setAutoDefault(false);
    // An empty std::function converts to false, which leaves the button visible but disabled.
    guide_->setEnabled(bool(openSetupGuide_));
    connect(guide_, &QPushButton::clicked, this, [this] {
        // Closed first, so the guide opens over a console without the sheet.
        const auto open = openSetupGuide_;
        // The hook was copied to a local above, so the call after closing does not read a member
        // of the sheet.
        accept();
        if (open) open();
    });
    header->addWidget(guide_);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    // Return anywhere in the sheet that does not use the key itself presses Done.
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    scroll_ = new QScrollArea(this);
    // The body takes the width of the viewport instead of its own preferred width. The
    // word-wrapped labels need this to break their lines at the sheet's width.
    scroll_->setWidgetResizable(true);
    // The column takes what the header leaves, however tall its sections are.
    scroll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body is as wide as the viewport, so there is nothing to reach sideways.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept on even when everything fits, so the width left for the text, and with it the wrapping,
    // does not depend on the length of the manual.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll_);
    body->setObjectName("helpSections");
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(18);
    // The list outlives the loop because sections() keeps it in static storage. Each section
    // becomes a block with 6 points between title and text, while the blocks stand 18 apart.
    for (const HelpSection& section : HelpContent::sections(desktop)) {
        auto* block = new QVBoxLayout;
        block->setSpacing(6);
        auto* title = new QLabel(section.title, body);
        title->setObjectName("helpTitle");
        title->setFont(KitFonts::system(13, QFont::DemiBold));
        auto* text = new QLabel(section.body, body);
        // applyScheme() finds the paragraphs by this object name; a label without it would keep
        // the sheet's ordinary text colour.
        text->setObjectName("helpBody");
        text->setFont(KitFonts::system(12));
        text->setWordWrap(true);
        block->addWidget(title);
        block->addWidget(text);
        sections->addLayout(block);
    }
    // Takes up spare height below the last section, so that short content stays at the top with
    // its spacing unchanged.
    sections->addStretch(1);
    scroll_->setWidget(body);
    column->addWidget(scroll_, 1);
    // Called after the loop, since it looks up the paragraph labels and would find none earlier.
    applyScheme();
    // The sheet is the receiver, so Qt drops this connection when the sheet is destroyed, although
    // the shared theme state lives on.
    connect(&ThemeState::shared(), &ThemeState::skyChanged, this, &HelpSheet::applyScheme);
}

// Starts from the application's palette on each call instead of the sheet's own. A change from
// night to sky therefore leaves none of the dark colours behind.
void HelpSheet::applyScheme() {
    QPalette palette = QApplication::palette();
    // The sky look uses the application's palette as it is; the night look replaces the roles set
    // below.
    if (!Console::sky()) {
        const QColor window(0x24, 0x25, 0x28), base(0x1c, 0x1d, 0x20), text(0xe6, 0xe6, 0xe8), button(0x3a, 0x3b, 0x3f);
        // Both groups get the same colours, so the sheet does not change its appearance when its
        // window loses the focus.
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::Window, window);
            palette.setColor(group, QPalette::Base, base);
            palette.setColor(group, QPalette::WindowText, text);
            palette.setColor(group, QPalette::Text, text);
            palette.setColor(group, QPalette::ButtonText, text);
            palette.setColor(group, QPalette::Button, button);
        }
        // A disabled button keeps the same face and gets a grey text, which is how "Setup Guide…"
        // looks at night when there is no hook.
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x84));
        palette.setColor(QPalette::Disabled, QPalette::Button, button);
        palette.setColor(QPalette::Disabled, QPalette::Window, window);
    }
    setPalette(palette);
    // Paragraphs take the console's muted colour in both looks. The titles are not touched and
    // stay in the palette's full text colour, which sets them apart.
    const QColor muted = Paint::qcolor(Console::muted());
    for (QLabel* body : findChildren<QLabel*>(QStringLiteral("helpBody"))) {
        QPalette p = body->palette();
        // No colour group is named, so the colour holds for active, inactive and disabled alike.
        p.setColor(QPalette::WindowText, muted);
        body->setPalette(p);
    }
}

}  // namespace quill
