/*
 * Checks that the interface choice and the sky switch reach the code that reads them, and that the
 * palettes give the expected colours. A choice made on ThemeState goes into the preference store
 * under "interface", and ConsoleInterfaceState follows it. The first two tests give both objects a
 * memory store of their own. The later ones work on shared state through static calls, so a
 * palette read depends on the last Console::setSky, and several checks rely on the look that a
 * loop before them left behind.
 */
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/porcelain_palette.h"
#include "app/kit/state/theme_state.h"
#include "tests/app/kit/kit_fixture.h"

#include <QSignalSpy>
#include <functional>

using namespace quill;
using desktop::MemoryPreferenceStore;
using json = nlohmann::json;

namespace {

using ThemeSwitchTest = test::KitTest;

TEST_F(ThemeSwitchTest, StoredInterfaceOtherThanPorcelainGivesTheConsoleAndWritesNothing) {
    // An empty `stored` leaves the key unwritten, which is a different case from a key holding an
    // unusable value. `sky` is the starting value of the switch.
    struct Case { const char* name; std::optional<json> stored; bool sky; };
    // The match is exact: "Porcelain" with a capital and the JSON value true both fall back to the
    // console, as a missing key does.
    const std::vector<Case> cases{
        {"absent", std::nullopt, false},
        {"other case", json("Porcelain"), false},
        {"current", json("current"), true},
        {"not a string", json(true), false},
    };
    for (const auto& c : cases) {
        MemoryPreferenceStore store;
        if (c.stored) store.set("interface", *c.stored);
        store.setBool("skyTheme", c.sky);
        // Counted after the setup writes above, so the comparison below sees only what the theme
        // and the console do, their construction included.
        const int before = store.writeCount();
        ThemeState theme(store);
        ConsoleInterfaceState console(theme, store);
        EXPECT_EQ(theme.interface(), Interface::current) << c.name;
        EXPECT_FALSE(console.porcelain()) << c.name;
        EXPECT_EQ(theme.sky(), c.sky) << c.name;
        // Choosing the interface already in force must not write. Otherwise the "other case" row
        // would end with "current" in place of its stored "Porcelain".
        theme.setInterface(Interface::current);
        theme.setSky(!c.sky);  // the sky switch is stored by the model
        EXPECT_EQ(store.writeCount(), before) << c.name;
        // Compares the whole optional, so a missing key must stay missing and the JSON true must
        // stay a boolean.
        EXPECT_EQ(store.value("interface"), c.stored) << c.name;
    }
}

TEST_F(ThemeSwitchTest, ChoosingPorcelainStoresItOnceAndTheConsoleFollowsAtOnce) {
    MemoryPreferenceStore store;
    ThemeState theme(store);
    // Declared last because it is handed the other two: locals are destroyed in reverse order, so
    // the theme and the store outlive it.
    ConsoleInterfaceState console(theme, store);
    QSignalSpy porcelainSpy(&console, &ConsoleInterfaceState::porcelainChanged);
    QSignalSpy changedSpy(&theme, &ThemeState::changed);

    theme.setInterface(Interface::porcelain);
    EXPECT_TRUE(console.porcelain());
    EXPECT_EQ(store.string("interface"), "porcelain");
    // Repeating the choice must be silent: the counts below stay at one write and one signal from
    // each object.
    theme.setInterface(Interface::porcelain);
    EXPECT_EQ(store.writeCount(), 1);
    EXPECT_EQ(porcelainSpy.count(), 1);
    EXPECT_EQ(changedSpy.count(), 1);

    theme.setInterface(Interface::current);
    EXPECT_FALSE(console.porcelain());
    EXPECT_EQ(store.string("interface"), "current");
    // One write for porcelain and one for the return. Choosing current does write here, because it
    // changes the choice in force.
    EXPECT_EQ(store.writeCount(), 2);

    // A stored "porcelain" starts both in porcelain.
    ThemeState again(store);
    store.setString("interface", "porcelain");
    // The value went straight into the store, so this theme can know it only by reading the store
    // as it is built.
    ThemeState stored(store);
    ConsoleInterfaceState followed(stored, store);
    EXPECT_EQ(stored.interface(), Interface::porcelain);
    EXPECT_TRUE(followed.porcelain());
}

TEST_F(ThemeSwitchTest, SharedSwitchesDriveTheStaticReads) {
    ThemeState::shared().setInterface(Interface::porcelain);
    EXPECT_TRUE(ConsoleInterface::porcelain());
    // The shared theme is backed by the standard preferences, so this test changes state that is
    // not local to it, unlike the two tests above.
    EXPECT_EQ(desktop::Preferences::standard().string("interface"), "porcelain");
    EXPECT_TRUE(SetupPorcelain::isOnNow());
    ThemeState::shared().setInterface(Interface::current);
    EXPECT_FALSE(ConsoleInterface::porcelain());
    EXPECT_FALSE(SetupPorcelain::isOnNow());
    Console::setSky(true);
    EXPECT_TRUE(ThemeState::shared().sky());
    // The interface is back to current here, so light() follows the sky switch and not the
    // porcelain choice. Sky is still on when the test body ends; the palette tests below set their
    // own look before reading.
    EXPECT_TRUE(SetupPorcelain::light());
}

// Palettes: every colour in both looks, read at the moment of the call.
struct PaletteCase {
    const char* name;
    // Holds the function and not a colour, so one row can be read again after the look changes.
    std::function<Color()> read;
    Color night;
    Color sky;
};

Color rgb(double r, double g, double b) { return Color::rgb(r, g, b); }
// `o` is the opacity and defaults to fully opaque; p.level, for example, expects its text colour
// at 0.7.
Color hex(uint32_t h, double o = 1) { return Color::porcelainHex(h, o); }

TEST_F(ThemeSwitchTest, PalettesInBothLooks) {
    // Plain names are Console colours, "p." marks Porcelain and "s." SetupPorcelain. The last two
    // share some values but not all: both golds are 0xC9A46A at night, yet in the sky look they
    // are 0xB08D57 and 0x9A7440.
    const std::vector<PaletteCase> cases{
        {"chassisLit", Console::chassisLit, rgb(0.106, 0.125, 0.153), rgb(0.867, 0.886, 0.906)},
        {"chassisDark", Console::chassisDark, rgb(0.027, 0.035, 0.043), rgb(0.914, 0.925, 0.937)},
        {"panelTop", Console::panelTop, rgb(0.071, 0.082, 0.102), rgb(0.973, 0.976, 0.984)},
        {"panelBottom", Console::panelBottom, rgb(0.043, 0.051, 0.063), rgb(0.914, 0.925, 0.937)},
        {"well", Console::well, rgb(0.027, 0.035, 0.043), rgb(0.867, 0.886, 0.906)},
        {"hairline", Console::hairline, rgb(0.165, 0.188, 0.224), rgb(0.765, 0.792, 0.824)},
        {"cyan", Console::cyan, rgb(0.235, 0.949, 1.0), rgb(0.0, 0.38, 0.435)},
        {"green", Console::green, rgb(0.239, 0.863, 0.518), rgb(0.043, 0.416, 0.224)},
        {"eqGreen", Console::eqGreen, rgb(0.239, 0.863, 0.518), rgb(0.043, 0.416, 0.224)},
        {"amber", Console::amber, rgb(1.0, 0.71, 0.278), rgb(0.541, 0.306, 0.0)},
        {"red", Console::red, rgb(1.0, 0.478, 0.478), rgb(0.722, 0.137, 0.227)},
        {"soloYellow", Console::soloYellow, rgb(1.0, 0.839, 0.039), rgb(0.431, 0.337, 0.0)},
        {"gold", Console::gold, rgb(0.831, 0.686, 0.216), rgb(0.722, 0.525, 0.043)},
        {"meterRed", Console::meterRed, rgb(1.0, 0.235, 0.2), rgb(0.78, 0.11, 0.11)},
        {"goldHalo", Console::goldHalo, rgb(0.98, 0.8, 0.36), rgb(0.87, 0.64, 0.18)},
        {"text", Console::text, rgb(0.91, 0.925, 0.941), rgb(0.071, 0.09, 0.11)},
        {"textDim", Console::textDim, rgb(0.667, 0.702, 0.741), rgb(0.247, 0.29, 0.333)},
        {"muted", Console::muted, rgb(0.565, 0.604, 0.647), rgb(0.341, 0.388, 0.435)},
        {"p.groundStart", Porcelain::groundStart, hex(0x0C0C0D), hex(0xFBFAF7)},
        {"p.groundEnd", Porcelain::groundEnd, hex(0x050505), hex(0xECE8DF)},
        {"p.panelStart", Porcelain::panelStart, hex(0x121212), hex(0xFFFFFF)},
        {"p.panelEnd", Porcelain::panelEnd, hex(0x0A0A0A), hex(0xF6F3EC)},
        {"p.chip", Porcelain::chip, hex(0x0A0A0A), hex(0xFFFDF8)},
        {"p.groove", Porcelain::groove, hex(0x050505), hex(0xECE8DF)},
        {"p.text", Porcelain::text, hex(0xF4EFE6), hex(0x141414)},
        {"p.secondary", Porcelain::secondary, hex(0xA99D88), hex(0x6B6558)},
        {"p.gold", Porcelain::gold, hex(0xC9A46A), hex(0xB08D57)},
        {"p.level", Porcelain::level, hex(0xF4EFE6, 0.7), hex(0x141414, 0.7)},
        {"p.shadow", Porcelain::shadow, Color::black(0.5), hex(0x6B6558, 0.12)},
        {"s.hairline", SetupPorcelain::hairline, hex(0xC9A46A, 0.4), hex(0xB08D57, 0.45)},
        {"s.good", SetupPorcelain::good, rgb(0.239, 0.863, 0.518), hex(0x137A41)},
        {"s.bad", SetupPorcelain::bad, rgb(1.0, 0.478, 0.478), hex(0xC62828)},
        {"s.text", SetupPorcelain::text, hex(0xF4EFE6), hex(0x141414)},
        {"s.primaryFill", SetupPorcelain::primaryFill, hex(0xF4EFE6), hex(0x141414)},
        {"s.gold", SetupPorcelain::gold, hex(0xC9A46A), hex(0x9A7440)},
    };
    // Night runs first and sky last, so sky is still on for the two checks after the loop.
    for (bool sky : {false, true}) {
        Console::setSky(sky);
        for (const auto& c : cases) EXPECT_EQ(c.read(), sky ? c.sky : c.night) << c.name << (sky ? " sky" : " night");
    }
    // The sky look's chassis is lighter at the bottom, and its panel bottom is the chassis bottom.
    EXPECT_GT(Console::chassisDark().red, Console::chassisLit().red);
    // Holds in the sky look alone, where both are (0.914, 0.925, 0.937). At night the red parts
    // differ, 0.043 against 0.027.
    EXPECT_EQ(Console::panelBottom(), Console::chassisDark());
}

TEST_F(ThemeSwitchTest, BevelsGlazeAndInks) {
    // The numbers are the opacities of the first stops, white for the bevel and black for the
    // inset. From night to sky the bevel grows stronger, 0.3 to 0.95, while the inset fades, 0.75
    // to 0.25.
    struct Case { bool sky; double bevelFirst, insetFirst; };
    for (const Case& c : {Case{false, 0.3, 0.75}, Case{true, 0.95, 0.25}}) {
        Console::setSky(c.sky);
        Gradient bevel = Console::bevel();
        // An assertion that stops the test, because the next lines index into the stops and a
        // shorter list would be read past its end.
        ASSERT_EQ(bevel.stops.size(), 4u);
        EXPECT_EQ(bevel.stops[0].color, Color::white(1, c.bevelFirst));
        EXPECT_DOUBLE_EQ(bevel.stops[1].location, 1.0 / 3);
        EXPECT_EQ(Console::insetBevel().stops[0].color, Color::black(c.insetFirst));
    }
    // The radius is 1.4 times the size but at least 1. A size of 0.5 gives 0.7, which is raised to
    // 1, while 24 gives 33.6.
    EXPECT_DOUBLE_EQ(Porcelain::glaze(0.5).endRadius, 1.0);
    EXPECT_DOUBLE_EQ(Porcelain::glaze(24).endRadius, 24 * 1.4);
    // Comparisons with NaN are false, so the order of operands in the lower limit matters:
    // std::max(1.0, x) gives 1 for NaN, std::max(x, 1.0) gives NaN.
    EXPECT_DOUBLE_EQ(Porcelain::glaze(std::nan("")).endRadius, 1.0);
    // Relies on the loop above ending with its sky case.
    EXPECT_EQ(Porcelain::glaze(10).gradient.stops[0].color, hex(0xFFFFFF));  // sky: centre white

    // make() takes the look as its argument, so both inks can be checked while the shared look
    // stays on sky.
    EXPECT_EQ(PorcelainInk::make(true).text(), hex(0x141414));
    EXPECT_FALSE(PorcelainInk::make(true).lacquer);
    EXPECT_EQ(PorcelainInk::make(false).text(), hex(0xF4EFE6));
    EXPECT_EQ(PorcelainInk::make(false).onFill(), Color::porcelainHex(0xFFC9A46A));
    // isOn judges the text it is given, with the same exact match as ThemeState, whereas isOnNow
    // above followed the shared choice.
    for (const char* stored : {"Porcelain", "current", ""}) EXPECT_FALSE(SetupPorcelain::isOn(stored)) << stored;
    EXPECT_TRUE(SetupPorcelain::isOn("porcelain"));
}

}  // namespace
