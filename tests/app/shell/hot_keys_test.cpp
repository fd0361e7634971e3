// The global chords: the key tables, the registry, the delegate's fourteen chords with a refused one,
// and (under a virtual X server) a synthesised chord reaching the program through the X11 grab.
#include "tests/app/shell/shell_fixture.h"

#include "core/manager/route_manager.h"
#include "core/state/settings.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QElapsedTimer>
#include <thread>

namespace quill::test {
namespace {

using Key = desktop::HotKeys::Key;

// The digit codes follow no simple formula: 4 is 21, but 5 is 23 and 6 is 22, so each digit is
// listed by itself. Letters carry one modifier bit more than digits, 0x1900 against 0x1800. Digits
// 0 and 10 still report modifiers and lack only a code.
TEST(HotKeyTables, CodesAndModifiersOfEveryKey) {
    struct Case {
        Key key;
        std::optional<uint32_t> code;
        uint32_t modifiers;
    };
    const Case cases[] = {
        {{Key::Kind::p}, 35, 0x1900}, {{Key::Kind::o}, 31, 0x1900}, {{Key::Kind::n}, 45, 0x1900},
        {{Key::Kind::v}, 9, 0x1900},  {{Key::Kind::l}, 37, 0x1900}, {Key::d(1), 18, 0x1800},
        {Key::d(2), 19, 0x1800},      {Key::d(3), 20, 0x1800},      {Key::d(4), 21, 0x1800},
        {Key::d(5), 23, 0x1800},      {Key::d(6), 22, 0x1800},      {Key::d(7), 26, 0x1800},
        {Key::d(8), 28, 0x1800},      {Key::d(9), 25, 0x1800},      {Key::d(0), std::nullopt, 0x1800},
        {Key::d(10), std::nullopt, 0x1800},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.key.code(), c.code);
        EXPECT_EQ(c.key.modifiers(), c.modifiers);
    }
}

// Each action adds a different amount, so the final sum tells which ones ran: P adds 1, O would
// add 10 and digit 3 adds 100.
TEST(HotKeyRegistry, IdentifiersFromOneDigitsOutsideTheRangeUseNoneAndFiringRunsTheAction) {
    auto backend = std::make_unique<FakeHotKeyBackend>();
    // Keep this handle before the move below; afterwards the registry owns the backend, and the
    // handle is the way left to inspect it.
    auto shared = backend->shared;
    // 31 is the code of O, so the backend turns that one chord down.
    shared->refusedCodes = {31};
    desktop::HotKeys keys(std::move(backend));
    int fired = 0;
    EXPECT_FALSE(keys.registerKey(Key::d(0), [&] { ++fired; }));
    EXPECT_FALSE(keys.registerKey(Key::d(10), [&] { ++fired; }));
    EXPECT_EQ(keys.nextID(), 1u) << "refused at once, no identifier used";
    EXPECT_FALSE(shared->installed);
    EXPECT_TRUE(keys.registerKey({Key::Kind::p}, [&] { ++fired; }));
    EXPECT_EQ(shared->grabbed.at(1), std::make_pair(35u, 0x1900u));
    // O takes identifier 2 although its grab fails, which is why digit 3 lands on 3 and not on 2.
    EXPECT_FALSE(keys.registerKey({Key::Kind::o}, [&] { fired += 10; }));
    EXPECT_EQ(keys.nextID(), 3u) << "a refused chord keeps its identifier";
    EXPECT_TRUE(keys.registerKey(Key::d(3), [&] { fired += 100; }));
    EXPECT_EQ(shared->grabbed.count(3), 1u);

    EXPECT_TRUE(keys.fire(1));
    // 2 belongs to the refused chord and 99 was never handed out; both report false and run
    // nothing.
    EXPECT_FALSE(keys.fire(2));
    EXPECT_FALSE(keys.fire(99));
    shared->pressed(3);
    EXPECT_EQ(fired, 101);
}

TEST(HotKeyRegistry, AChordFromAnotherThreadRunsOnTheMainQueue) {
    dispatch::VirtualLoop loop;
    // The loop stands in for the main queue and is a local, so it is uninstalled at the end, after
    // the inner block has destroyed the registry.
    dispatch::install(&loop);
    {
        desktop::HotKeys keys(std::make_unique<FakeHotKeyBackend>());
        std::thread::id ranOn;
        keys.registerKey({Key::Kind::v}, [&] { ranOn = std::this_thread::get_id(); });
        std::thread([&] { EXPECT_TRUE(keys.fire(1)); }).join();
        // A default thread id means the action has not run yet: fire() returned true on the other
        // thread but only queued the work. The join before this makes reading the variable free of
        // a race.
        EXPECT_EQ(ranOn, std::thread::id());
        loop.runPending();
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    dispatch::install(nullptr);
}

class Chords : public ShellFixture {
protected:
    // Finds the identifier by key code, so the tests don't depend on the order in which chords are
    // registered. 0 means no such chord; real identifiers start at 1.
    uint32_t idOf(uint32_t code) const {
        for (const auto& [id, chord] : keys->grabbed)
            if (chord.first == code) return id;
        return 0;
    }
};

TEST_F(Chords, ARefusedChordIsLoggedAndTheOtherThirteenWork) {
    auto backend = std::make_unique<FakeHotKeyBackend>();
    backend->shared->refusedCodes = {37};
    auto shared = backend->shared;
    // The backend has to be in place before launch(), and the fixture's handle is then pointed at
    // the same shared state so that idOf() searches it.
    realKeys = std::move(backend);
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    keys = shared;
    EXPECT_TRUE(logged("couldn't register the global shortcut Meta+Ctrl+Alt+L"));
    EXPECT_EQ(keys->grabbed.size(), 13u);

    // Pressed twice, because the chord toggles: the first press pauses and the second resumes.
    keys->pressed(idOf(35));  // P
    EXPECT_TRUE(app().manager().isPaused());
    keys->pressed(idOf(35));
    EXPECT_FALSE(app().manager().isPaused());
    keys->pressed(idOf(31));  // O
    ASSERT_NE(app().consoleWindow(), nullptr);
    keys->pressed(idOf(45));  // N
    ASSERT_NE(app().playerPanel(), nullptr);
    EXPECT_TRUE(app().playerPanel()->isVisible());
    keys->pressed(idOf(9));  // V
    EXPECT_TRUE(model().visualsOn());
    EXPECT_TRUE(app().visuals().isVisible());
}

TEST_F(Chords, ADigitWithoutASceneBeepsAndChangesNothingAndOneRecallsTheFirst) {
    launch({route(kPlayer, kUSB, "USB DAC")}, true);
    pump(0.3);
    // Three scenes are saved, so digit 4 has nothing to recall while digit 1 recalls "Desk".
    settings->setScenes({scene("Desk", {route(kPlayer, kSpeakers, "Speakers")}), scene("Phones", {route(kPlayer, kPhones, "Phones")}),
                         scene("Empty", {})});
    const auto before = settings->file().routes;
    keys->pressed(idOf(21));  // 4
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(settings->file().routes, before);
    keys->pressed(idOf(18));  // 1
    // Still one beep, the one from digit 4: a successful recall is silent.
    EXPECT_EQ(beeps, 1);
    ASSERT_EQ(settings->file().routes.size(), 1u);
    EXPECT_EQ(settings->file().routes[0].deviceUID, kSpeakers);
    pump(0.5);
    EXPECT_GT(tone(kSpeakers), 0.05f);
}

// Under xvfb-run: Meta+Alt+Ctrl+P pressed on the X server reaches the grab and pauses routing.
TEST_F(Chords, ASynthesisedChordOnTheXServerTogglesPause) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (the xvfb run of this test)";
    realKeys = desktop::makeDesktopHotKeyBackend();
    launch({}, true);
    // A chord the server refused to grab would have left this message in the log during launch.
    EXPECT_FALSE(loggedContaining("couldn't register"));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The virtual server's keymap may lack a Super key: map one for the test.
    KeyCode meta = XKeysymToKeycode(display, XK_Super_L);
    ASSERT_NE(meta, 0);
    XModifierKeymap* map = XGetModifierMapping(display);
    bool super4 = false;
    // The modifier map is one flat array with max_keypermod key codes for each modifier, so the
    // Mod4 row starts at Mod4MapIndex * max_keypermod.
    for (int i = 0; i < map->max_keypermod; ++i) super4 |= map->modifiermap[Mod4MapIndex * map->max_keypermod + i] == meta;
    // Inserting may return a different structure, so the result replaces the pointer and is the
    // one freed below.
    if (!super4) map = XInsertModifiermapEntry(map, meta, Mod4MapIndex), XSetModifierMapping(display, map);
    XFreeModifiermap(map);
    const KeyCode keys[] = {meta, XKeysymToKeycode(display, XK_Alt_L), XKeysymToKeycode(display, XK_Control_L),
                            XKeysymToKeycode(display, XK_p)};
    // The three modifiers go down before P, so P arrives while all are held; the release runs
    // backwards, P first.
    for (KeyCode k : keys) XTestFakeKeyEvent(display, k, True, 0);
    for (int i = 3; i >= 0; --i) XTestFakeKeyEvent(display, keys[i], False, 0);
    // Xlib buffers requests; this sends them and waits until the server has handled them.
    XSync(display, False);
    // The press comes back through the application's own event loop, so events are processed until
    // routing pauses, for three seconds at most.
    QElapsedTimer clock;
    clock.start();
    while (!app().manager().isPaused() && clock.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    XCloseDisplay(display);
    EXPECT_TRUE(app().manager().isPaused());
}

}  // namespace
}  // namespace quill::test
