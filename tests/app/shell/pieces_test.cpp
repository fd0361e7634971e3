// The launch strum's bytes and setting, the splash's schedule and band, window visibility, the console
// window's drag area, its fitting into a screen and its menu, and held chords.
#include "app/model/launch_sound.h"
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/shell/held_chords.h"
#include "app/shell/launch_strum.h"
#include "app/shell/refused_start.h"
#include "app/shell/shell_windows.h"
#include "app/shell/splash.h"
#include "app/shell/window_visibility.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"
#include "platform/dispatch/virtual_loop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>

namespace quill::test {
namespace {

// Puts four bytes together lowest first, as WAV stores its numbers, whatever the host's byte order
// or the offset's alignment. Nothing checks the range: at + 3 must lie inside the buffer.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
// Skips the 44 header bytes, then 4 bytes a frame and 2 a channel, left first: frame 500 on the
// right is at 44 + 2000 + 2 = 2046. The cast to int16_t brings back the sign.
int16_t sample(const std::vector<uint8_t>& b, size_t frame, int channel) {
    return int16_t(u16(b, 44 + frame * 4 + size_t(channel) * 2));
}

TEST(LaunchStrum, HeaderSamplesAndRepeatability) {
    const auto wav = LaunchSound::strumWAV();
    // An assertion that stops the test, because the readers below index the buffer unchecked. The
    // size is 44 header bytes plus 123479 frames of 4 bytes, 493916.
    ASSERT_EQ(wav.size(), 493960u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    // A RIFF size leaves out its own first 8 bytes: 493960 - 8 = 493952.
    EXPECT_EQ(u32(wav, 4), 493952u);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
    // The format fields depend on each other: a 16-byte block, format 1 (plain PCM), two channels,
    // 44100 frames a second, 44100 * 4 = 176400 bytes a second, 4 bytes a frame and 16 bits a
    // sample. A player may trust any of them, so they have to agree.
    EXPECT_EQ(u32(wav, 16), 16u);
    EXPECT_EQ(u16(wav, 20), 1);
    EXPECT_EQ(u16(wav, 22), 2);
    EXPECT_EQ(u32(wav, 24), 44100u);
    EXPECT_EQ(u32(wav, 28), 176400u);
    EXPECT_EQ(u16(wav, 32), 4);
    EXPECT_EQ(u16(wav, 34), 16);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32(wav, 40), 493916u);
    // A second call must give the same bytes, so nothing in the sound may depend on chance, time
    // or an earlier call.
    EXPECT_EQ(LaunchSound::strumWAV(), wav) << "pure";

    EXPECT_EQ(sample(wav, 0, 0), 0);
    EXPECT_EQ(sample(wav, 0, 1), 0) << "the fade-in starts silent";
    int peak = 0;
    size_t loudest = 0;
    // Looks through both channels for the largest magnitude. The strict comparison keeps the first
    // frame that reaches it, and that frame is then checked against the start of the fade-out.
    for (size_t f = 0; f < 123479; ++f)
        for (int c = 0; c < 2; ++c)
            if (std::abs(sample(wav, f, c)) > peak) peak = std::abs(sample(wav, f, c)), loudest = f;
    // 0.6 of 32767 is 19660 after truncation, and the extra 1 allows for rounding.
    EXPECT_LE(peak, int(0.6 * 32767) + 1) << "the loudest clipped sample maps to 0.6 of full scale";
    EXPECT_GE(peak, int(0.6 * 32767 * 0.9));
    EXPECT_LT(loudest, 83790u) << "before the fade-out";
    // The low E starts alone; the B joins 1058 frames later, more to the right.
    EXPECT_NE(sample(wav, 500, 0), 0);
    const auto last = 123478;
    // Even a sample at the peak of 19660, divided by 39690, is about 0.5, so the last frame can
    // round to 1 at most and the sound ends without a click.
    EXPECT_LE(std::abs(sample(wav, last, 0)), 1) << "1/39690 of the value: within one step";
}

TEST(LaunchStrum, IsEnabledReadsOnlyABool) {
    struct Case {
        const char* name;
        std::optional<desktop::PreferenceValue> stored;
        bool enabled;
    };
    // Only a stored boolean false turns the sound off. A number 0, the text "false" and an array
    // holding false are not booleans, so they count as if nothing were stored, and the default is
    // on.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"true", desktop::PreferenceValue(true), true},
        {"false", desktop::PreferenceValue(false), false},
        {"number 0", desktop::PreferenceValue(0), true},
        {"text", desktop::PreferenceValue("false"), true},
        {"array", desktop::PreferenceValue::array({false}), true},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so the absent one really finds no key.
        desktop::MemoryPreferenceStore store;
        if (c.stored) store.set("playsLaunchSound", *c.stored);
        EXPECT_EQ(LaunchSound::isEnabled(store), c.enabled) << c.name;
    }
}

// Puts a virtual loop in place of the real dispatcher, so the splash's timers run when a test
// advances the loop and the schedule can be checked without waiting.
class Splash : public ::testing::Test {
protected:
    void SetUp() override { dispatch::install(&loop); }
    void TearDown() override {
        desktop::ReduceMotion::setForTesting(std::nullopt);
        // Work still queued is run while the loop is installed, so that anything it dispatches in
        // turn still has a loop to go to. Only then is the loop taken out, before the member
        // itself is destroyed.
        loop.runPending();
        dispatch::install(nullptr);
    }
    dispatch::VirtualLoop loop;
};

TEST_F(Splash, BandAndTravelFollowTheScreen) {
    // The band is 340 high, as wide as the screen and centred in it: 25 + 437 - 170 + 1 = 293. Of
    // the 535 points left over, 268 lie above it and 267 below.
    EXPECT_EQ(SplashController::band(QRect(0, 25, 1440, 875)), QRect(0, 25 + 437 - 170 + 1, 1440, 340));
    EXPECT_EQ(SplashController::band(QRect(0, 0, 1440, 900)).height(), 340);
    // The travel is half the width, but at most 700: 1440 would give 720 and is held to 700, while
    // 1280 gives 640.
    EXPECT_DOUBLE_EQ(SplashController::travel(QRect(0, 0, 1440, 900)), 700);
    EXPECT_DOUBLE_EQ(SplashController::travel(QRect(0, 0, 1280, 800)), 640) << "narrower than 1400: half the width";
}

TEST_F(Splash, CompletionComesAfterTheFullScheduleAlsoUnderReducedMotion) {
    struct Case {
        double hold;
        bool quick;
        bool reduce;
        double total;
    };
    // The total is the hold plus the time for the moves, 1.4 s normally (0.7 + 1.4 = 2.1) and 0.9
    // s when quick (0.15 + 0.9 = 1.05). Reduced motion changes the look but not the length, so
    // whatever waits for the completion comes at the same moment.
    const Case cases[] = {{0.7, false, false, 2.1}, {0.15, true, false, 1.05}, {0.7, false, true, 2.1}};
    for (const auto& c : cases) {
        desktop::ReduceMotion::setForTesting(c.reduce);
        SplashController splash;
        int done = 0;
        splash.run(c.hold, c.quick, [&] { ++done; });
        QWidget* window = splash.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->geometry(), SplashController::band(SplashController::screenFrame()));
        // The window lies over everything else, so mouse, input and focus must all pass it by;
        // otherwise it would block the programs beneath while it shows.
        EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
        EXPECT_TRUE(window->windowFlags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        // Stops 0.02 s short of the end, then goes 0.02 s past it: the completion must fall
        // between the two, and run once.
        loop.advance(c.total - 0.02);
        EXPECT_EQ(done, 0);
        loop.advance(0.04);
        EXPECT_EQ(done, 1);
        QApplication::processEvents();
    }
}

TEST(SplashLook, StagesAndReducedMotion) {
    SplashState state;
    state.travel = 640;
    // The left stage starts a full travel to the left, small, blurred and transparent. With
    // reduced motion, the right stage below keeps its zero opacity but loses offset, scaling and
    // blur.
    const auto left = state.look(SplashState::Stage::left, false);
    EXPECT_EQ(left.offset, -640);
    EXPECT_EQ(left.scale, 0.6);
    EXPECT_EQ(left.opacity, 0);
    EXPECT_EQ(left.blur, 10);
    const auto right = state.look(SplashState::Stage::right, true);
    EXPECT_EQ(right.offset, 0);
    EXPECT_EQ(right.scale, 1);
    EXPECT_EQ(right.blur, 0);
    EXPECT_EQ(right.opacity, 0) << "reduced motion only fades";
    for (auto curve : {SplashView::Curve::spring, SplashView::Curve::easeIn, SplashView::Curve::easeInOut}) {
        EXPECT_NEAR(SplashView::progress(curve, 0), 0, 1e-9);
        // The end has a wider tolerance than the start, because a spring may still be slightly off
        // its target when its time is up.
        EXPECT_NEAR(SplashView::progress(curve, 1), 1, 0.02);
    }
}

TEST(Visibility, FollowsShowMinimiseCloseAndExposureAndCallsTheHookOnChangesOnly) {
    QWidget window;
    window.resize(200, 100);
    WindowVisibility tracker;
    std::vector<bool> calls;
    // The hook is set before the window is attached, so a call made during attaching would be
    // recorded too.
    tracker.onChange = [&](bool v) { calls.push_back(v); };
    tracker.attach(&window);
    EXPECT_FALSE(tracker.visible());
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(tracker.visible());
    // Nothing has changed since the window was shown, so this update must not call the hook; the
    // check for alternating values at the end would catch it.
    tracker.update();
    window.showMinimized();
    QApplication::processEvents();
    tracker.update();
    EXPECT_FALSE(tracker.visible());
    window.showNormal();
    QApplication::processEvents();
    tracker.update();
    EXPECT_TRUE(tracker.visible());
    // Covered: the window system no longer exposes it.
    auto saved = WindowVisibility::exposure();
    // The exposure test is a replaceable function that all trackers share. It is swapped to act
    // out a covered window, and the saved one is put back right after.
    WindowVisibility::exposure() = [](const QWidget&) { return false; };
    tracker.update();
    EXPECT_FALSE(tracker.visible());
    WindowVisibility::exposure() = saved;
    tracker.update();
    window.close();
    // No update is asked for after the close: the tracker has to notice it by itself.
    EXPECT_FALSE(tracker.visible());
    // At least six changes: shown, minimised, restored, covered, uncovered and closed.
    ASSERT_GE(calls.size(), 6u);
    EXPECT_FALSE(calls.back());
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_NE(calls[i], calls[i - 1]) << "the hook runs on changes only";
    {
        auto* gone = new QWidget;
        gone->show();
        QApplication::processEvents();
        tracker.attach(gone);
        // The new window must be seen as visible first, so that the false after its deletion can
        // only come from the deletion.
        ASSERT_TRUE(tracker.visible());
        delete gone;
        tracker.update();
        EXPECT_FALSE(tracker.visible()) << "the tracker never keeps its window";
    }
}

TEST(ConsoleWindowShape, FramelessWithADragAreaAndResizeEdges) {
    ConsoleWindow window;
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    QTest::mousePress(window.dragArea(), Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(window.dragArea()->drags(), 1);
    // Two pixels in from the corner lies a resize handle, a child widget that carries its edges as
    // a property. At the corner it must name both the right and the bottom edge, so that a pull
    // there changes width and height together.
    QWidget* corner = window.childAt(window.width() - 2, window.height() - 2);
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->property("edges").toInt(), int(Qt::RightEdge | Qt::BottomEdge));
    QWidget* middle = window.childAt(window.width() / 2, window.height() / 2);
    EXPECT_EQ(middle, window.dragArea()) << "the empty console drags its window";
}

// A frame is kept where it fits, shrunk to the area where it is larger, and moved in where it sticks out.
TEST(ConsoleWindowShape, AFrameIsFittedIntoTheAvailableArea) {
    const QRect area(0, 24, 1366, 744);
    // The size is cut to the area first and the position moved after, since the room left depends
    // on the final size. A frame 1300 wide in an area of 1366 can start at 66 at most, so x = 600
    // becomes 66. One 700 high must end by 768, so y = 300 becomes 68.
    struct Case {
        QRect frame, fitted;
    } cases[] = {
        {QRect(100, 50, 1180, 700), QRect(100, 50, 1180, 700)},
        {QRect(93, -66, 1180, 900), QRect(93, 24, 1180, 744)},
        {QRect(600, 150, 1300, 1000), QRect(66, 24, 1300, 744)},
        {QRect(-400, 300, 940, 700), QRect(0, 68, 940, 700)},
        {QRect(2000, 2000, 3000, 3000), QRect(0, 24, 1366, 744)},
    };
    for (const Case& c : cases) EXPECT_EQ(ConsoleWindow::fitted(c.frame, area), c.fitted) << c.frame.x() << "," << c.frame.y();
    EXPECT_EQ(ConsoleWindow::fitted(QRect(5, 5, 10, 10), QRect()), QRect(5, 5, 10, 10)) << "no screen: left alone";
}

// The main menu lies on the chassis in the band above the header, drawn in the look's ink on nothing of
// its own (no white strip over a see-through window), and follows a change of look.
TEST(ConsoleWindowShape, TheMenuLiesOnTheChassisInTheLooksInk) {
    ConsoleWindow window;
    // Made without a parent: setMenu has to take it into the window, which the check of
    // bar->window() confirms, and the window then deletes it with its other children.
    auto* bar = new QMenuBar;
    bar->addMenu(QStringLiteral("Quillotone"));
    bar->addMenu(QStringLiteral("Edit"));
    window.setMenu(bar);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(window.menuWidget(), nullptr) << "not a bar across the window";
    EXPECT_EQ(bar->window(), &window);
    EXPECT_EQ(bar->geometry().topLeft(), QPoint(ConsoleWindow::menuLeft, ConsoleWindow::menuTop));
    EXPECT_LE(bar->geometry().bottom(), 34) << "above the header, within the column's top margin";
    EXPECT_EQ(bar->palette().color(QPalette::Window).alpha(), 0);
    // The bar is already showing, so its palette must be renewed with each change of look and not
    // just when it is built.
    for (const bool sky : {false, true}) {
        ThemeState::shared().setSky(sky);
        EXPECT_EQ(bar->palette().color(QPalette::ButtonText), Paint::qcolor(Console::text())) << sky;
    }
    // The theme is shared by the whole process, so it is set back both for the picture taken next
    // and for the tests that follow.
    ThemeState::shared().setSky(false);
    const QImage band = window.grab(bar->geometry()).toImage();
    // Below the titles' letters, where a bar of its own would show its ground.
    int light = 0;
    // Counts the light pixels in the second row from the bottom of the picture, where lightness
    // runs from 0 to 255. One is enough to fail.
    for (int x = 0; x < band.width(); ++x) light += band.pixelColor(x, band.height() - 2).lightness() > 128;
    EXPECT_EQ(light, 0) << "no light strip";
}

// A refused start says the same on the terminal and, with a display, in a window: the reason and the
// remedy as sentences, a warning sign, and one button that closes it (as Escape does).
TEST(RefusedStartWindow, SaysWhyAndWhatToDoAndClosesWithItsOneButton) {
    // Reason and remedy are kept as fragments without a capital or a full stop. The terminal line
    // joins them with a semicolon, and the window turns each into a sentence of its own.
    const RefusedStart refusal{"the settings file /home/u/Music is a folder, not a file",
                               "move it away, or choose another file with --settings"};
    EXPECT_EQ(refusal.line(), "Quillotone cannot start: the settings file /home/u/Music is a folder, not a file; move it "
                              "away, or choose another file with --settings");
    for (const bool escape : {false, true}) {
        // The caller owns the box, so each way of closing it gets a new one.
        std::unique_ptr<QMessageBox> window(refusal.window());
        EXPECT_EQ(window->text(), "Quillotone cannot start");
        EXPECT_EQ(window->informativeText(), "The settings file /home/u/Music is a folder, not a file. Move it away, or "
                                             "choose another file with --settings.");
        EXPECT_EQ(window->icon(), QMessageBox::Warning);
        ASSERT_EQ(window->buttons().size(), 1);
        EXPECT_EQ(window->buttons().front()->text(), "Quit");
        // Qt treats the box as shown, so isVisible and the key and mouse events work, but nothing
        // appears on the screen.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        window->show();
        QApplication::processEvents();
        if (escape) QTest::keyClick(window.get(), Qt::Key_Escape);
        else QTest::mouseClick(window->buttons().front(), Qt::LeftButton);
        EXPECT_FALSE(window->isVisible()) << (escape ? "Escape" : "Quit");
    }
    // A refusal without a remedy (the lock folder's own words carry none) is one sentence.
    EXPECT_EQ(RefusedStart({"the lock folder /tmp/q is not a folder", ""}).alert().informative, "The lock folder /tmp/q is not a folder.");
}

// A held chord acts once: a press that repeats the release just before it (one timestamp, or Qt's own
// mark) is kept from the chords that do not repeat; a fresh press, a synthetic one (it carries no time),
// another key's and the chords that repeat go through.
TEST(HeldChordsTest, ARepeatedPressIsKeptFromAChordThatActsOnce) {
    QWidget window;
    HeldChords held;
    QAction once(&window), repeats(&window);
    once.setShortcut(QKeySequence(QStringLiteral("Ctrl+M")));
    // This is what sets the two chords apart: an action repeats by default, so the second one is
    // left as it is.
    once.setAutoRepeat(false);
    repeats.setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    held.watch(&once);
    held.watch(&repeats);
    const auto release = [&](int key, quint32 code, ulong time) {
        QKeyEvent e(QEvent::KeyRelease, key, Qt::ControlModifier, code, 0, 0);
        e.setTimestamp(time);
        QCoreApplication::sendEvent(&window, &e);
    };
    // Whether the chord's press was taken away from it.
    const auto taken = [&](int key, quint32 code, ulong time, bool marked = false) {
        QKeyEvent e(QEvent::ShortcutOverride, key, Qt::ControlModifier, code, 0, 0, QString(), marked);
        e.setTimestamp(time);
        e.ignore();
        QCoreApplication::sendEvent(&window, &e);
        return e.isAccepted();
    };
    constexpr quint32 m = 58, z = 52, a = 38;
    // The cases run in this order on one HeldChords, so an earlier release is still the last one
    // seen when the next case begins. The times therefore rise: the marked press at 1500 does not
    // match the release at 1000 and is taken for its mark alone, and the fresh press comes 40
    // after its release.
    struct Case {
        const char* name;
        std::function<bool()> run;
        bool taken;
    } cases[] = {
        {"the key's repeat", [&] { release(Qt::Key_M, m, 1000); return taken(Qt::Key_M, m, 1000); }, true},
        {"Qt's own repeat mark", [&] { return taken(Qt::Key_M, m, 1500, true); }, true},
        {"a fresh press", [&] { release(Qt::Key_M, m, 2000); return taken(Qt::Key_M, m, 2040); }, false},
        {"a synthetic press", [&] { release(Qt::Key_M, m, 0); return taken(Qt::Key_M, m, 0); }, false},
        {"after another key", [&] { release(Qt::Key_A, a, 3000); return taken(Qt::Key_M, m, 3000); }, false},
        {"a chord that repeats", [&] { release(Qt::Key_Z, z, 4000); return taken(Qt::Key_Z, z, 4000); }, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.taken) << c.name;
}

}  // namespace
}  // namespace quill::test
