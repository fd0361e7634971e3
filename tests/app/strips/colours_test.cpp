// Strip colours and links on the model: how a colour is resolved, the colour key and its palette, the
// cap over a coloured strip, the link picker's option texts and the link key.
#include "app/kit/paint.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/channel_strip.h"
#include "app/strips/strip_colours.h"
#include "app/strips/strip_popover.h"
#include "tests/app/strips/strip_fixture.h"

#include <QAccessible>

namespace quill::test {
namespace {

// Drives the strip's colour and link controls against the fixture's AudioModel and checks both
// what they show and what the model stores. A style is one value with an optional colour and an
// optional link, so several tests set both, change one and check that the other survives. Changes
// go in through the model or through clicks on a key, its palette or its picker, and are read back
// from stripStyle, tool tips, accessibility texts and painted pixels. The sky look is shared by
// the whole process, so the fixture puts it back after each test.
QColor hex(std::string_view text) { return QColor(QString::fromUtf8(text.data(), qsizetype(text.size()))); }

class Colours : public StripFixture {
protected:
    void SetUp() override {
        StripFixture::SetUp();
        // Applications set up but not running, to link with.
        for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo"}) {
            // Only uid and name are filled in, which is enough to make the application known with
            // a route to the DAC; nothing in this loop starts playback.
            RouteOutput dac;
            dac.uid = kUSB;
            dac.name = "USB DAC";
            manager->setOutputs(std::string("org.example.") + name, name, {dac});
        }
        // The outputs were written straight to the manager, so the model has to read them again
        // before a test asks for these applications' entries.
        model->refresh();
        settle();
    }
    void TearDown() override {
        // KeyPaletteAndCap ends in the sky look, and its own first pixel check expects the night
        // value. Without this line the order of the tests would decide whether that check passes.
        ThemeState::shared().setSky(false);
        StripFixture::TearDown();
    }
    // The strip is a child of host. A test that holds it in a unique_ptr deletes it first, and Qt
    // then takes it out of the host's children, so it isn't deleted twice.
    ChannelStrip* strip(const std::string& bundleID) {
        auto* s = new ChannelStrip(*model, entry(bundleID), host.get());
        s->show();
        return s;
    }
    // Finds a picker entry by the link number in its data, with 0 for Not Linked. An action
    // without data also reads as 0, and the first match wins, so Not Linked has to come before any
    // such action. Gives nullptr when no entry matches.
    static QAction* option(QMenu* menu, int value) {
        for (QAction* a : menu->actions())
            if (a->data().toInt() == value) return a;
        return nullptr;
    }
};

TEST_F(Colours, ResolutionByLookAndBadText) {
    struct Case {
        bool sky;
        StripColour colour;
    } cases[] = {{false, StripColour::violet}, {true, StripColour::violet}, {false, StripColour::lime}, {true, StripColour::slate}};
    for (const Case& c : cases) {
        ThemeState::shared().setSky(c.sky);
        const QColor expected = hex(c.sky ? StripColours::skyHex(c.colour) : StripColours::nightHex(c.colour));
        EXPECT_EQ(StripColourPaint::resolve(c.colour).rgb(), expected.rgb()) << c.sky;
        // rgb() reports an opaque value whatever the alpha is, so the comparison above can't
        // notice a translucent colour and the alpha needs its own check.
        EXPECT_EQ(StripColourPaint::resolve(c.colour).alpha(), 255);
        // The bad texts fail in different ways: empty, one digit short, a word, and the right
        // length with letters that aren't hexadecimal. QColor itself knows the name violet, so
        // that entry shows that colour names are not accepted.
        for (std::string_view bad : {"", "#12345", "violet", "#GG0000"})
            EXPECT_EQ(StripColourPaint::resolve(bad), Paint::qcolor(Console::muted())) << bad << " " << c.sky;
    }
}

TEST_F(Colours, KeyPaletteAndCap) {
    // The link is set before any colour is picked, so the StripStyle comparisons below can show
    // that picking and clearing a colour leaves link 5 alone.
    model->setLink(5, entry(kPlayer));
    std::unique_ptr<ChannelStrip> s(strip(kPlayer));
    ColourKey* key = s->colourKey();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(key);
    EXPECT_EQ(key->toolTip(), "Give Player a strip colour");
    EXPECT_EQ(a->text(QAccessible::Name), "Strip colour");
    EXPECT_EQ(a->text(QAccessible::Value), "None");
    EXPECT_TRUE(s->colourCap()->isHidden());

    click(key);
    ASSERT_TRUE(key->choosing());
    ColourPalette* palette = key->palette();
    ASSERT_NE(palette, nullptr);
    // Row 0 is None and the colours follow from row 1, so the row number is not an index into the
    // colours alone.
    EXPECT_EQ(palette->selectedRow(), 0) << "the check mark on None";
    EXPECT_EQ(palette->width(), ColourPalette::paletteWidth);
    EXPECT_EQ(palette->row(0)->text(), "None");
    EXPECT_EQ(palette->row(3)->text(), "Rose");
    click(palette->row(3));
    EXPECT_FALSE(key->choosing()) << "a pick closes the palette";
    EXPECT_EQ(model->stripStyle(entry(kPlayer)), StripStyle(StripColour::rose, 5));
    EXPECT_EQ(key->toolTip(), "Strip colour: Rose. Click to change.");
    EXPECT_EQ(a->text(QAccessible::Value), "Rose");
    ASSERT_FALSE(s->colourCap()->isHidden());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(s->colourCap())->state().invisible) << "the strip's label names the colour";
    const ConsoleMetrics& m = s->metrics();
    // The cap is inset by pt(16) on both sides: at factor 1 a strip 180 wide has a cap 148 wide
    // and 4 high, 3 below the top.
    EXPECT_EQ(QRectF(s->colourCap()->geometry()), QRectF(m.pt(16), m.pt(3), s->width() - 2 * m.pt(16), m.pt(4)));

    // The cap takes the sky value as soon as the look changes.
    const QPoint middle = s->colourCap()->rect().center();
    // grab() paints the cap anew, so the colour can be read without waiting for a paint event.
    EXPECT_EQ(s->colourCap()->grab().toImage().pixelColor(middle).rgb(), hex(StripColours::nightHex(StripColour::rose)).rgb());
    ThemeState::shared().setSky(true);
    EXPECT_EQ(s->colourCap()->grab().toImage().pixelColor(middle).rgb(), hex(StripColours::skyHex(StripColour::rose)).rgb());

    // Again: the check is on Rose; picking it again still calls and closes.
    click(key);
    ASSERT_NE(key->palette(), nullptr);
    EXPECT_EQ(key->palette()->selectedRow(), 3);
    int published = 0;
    QObject::connect(model.get(), &AudioModel::stripStylesChanged, [&] { ++published; });
    click(key->palette()->row(3));
    EXPECT_FALSE(key->choosing());
    EXPECT_EQ(model->stripStyle(entry(kPlayer)).colour, StripColour::rose);

    // None: the colour goes, the link stays.
    click(key);
    click(key->palette()->row(0));
    EXPECT_EQ(model->stripStyle(entry(kPlayer)), StripStyle(std::nullopt, 5));
    EXPECT_TRUE(s->colourCap()->isHidden());
    EXPECT_FALSE(s->linkKey()->isHidden());
    // Counts the signals of both the repeated pick of Rose and the pick of None. At least one is
    // asked for, so it stays open whether a pick that changes nothing is published.
    EXPECT_GE(published, 1);
}

TEST_F(Colours, LinkPickerTitles) {
    const AppEntry player = entry(kPlayer);
    model->setLink(4, player);
    const char* members[] = {"org.example.Alpha", "org.example.Bravo", "org.example.Charlie", "org.example.Delta", "org.example.Echo"};
    struct Case {
        int others;
        QString title;
    } cases[] = {
        {0, "Link 4"},
        {3, "Link 4 (Alpha, Bravo, Charlie)"},
        {4, "Link 4 (Alpha, Bravo, Charlie, +1)"},
        {5, "Link 4 (Alpha, Bravo, Charlie, +2)"},
    };
    // Keeps its value from case to case, so each round links only the members still missing: none,
    // three, one and one. With five others the title names three and adds 5 - 3 = 2 as "+2".
    int linked = 0;
    for (const Case& c : cases) {
        for (; linked < c.others; ++linked) model->setLink(4, entry(members[linked]));
        EXPECT_EQ(LinkPicker::title(4, *model, player), c.title);
    }
    EXPECT_EQ(LinkPicker::title(2, *model, player), "Link 2");
    EXPECT_EQ(LinkPicker::title(4, *model, entry(members[0])), "Link 4 (Player, Bravo, Charlie, +2)") << "leaves out only the one asking";

    LinkPicker picker(*model, player);
    // The picker is never opened here, so its options are built by hand before they are read.
    picker.rebuild();
    EXPECT_EQ(picker.title(), "Link");
    EXPECT_EQ(option(&picker, 0)->text(), "Not Linked");
    EXPECT_TRUE(option(&picker, 4)->isChecked());
    EXPECT_FALSE(option(&picker, 0)->isChecked());
    EXPECT_EQ(option(&picker, 8)->text(), "Link 8");
    // A style holds a single link, so choosing 7 takes the player out of link 4.
    option(&picker, 7)->trigger();
    EXPECT_EQ(model->stripStyle(player).link, 7);
}

TEST_F(Colours, LinkKeyNamesItsPartnersAndNotLinkedRemovesIt) {
    model->setStripColour(StripColour::lime, entry(kPlayer));
    model->setLink(4, entry(kPlayer));
    std::unique_ptr<ChannelStrip> s(strip(kPlayer));
    LinkKey* key = s->linkKey();
    ASSERT_FALSE(key->isHidden());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(key);
    EXPECT_EQ(a->text(QAccessible::Name), "Link 4");
    EXPECT_EQ(key->toolTip(), "Link 4: moves and mutes with no other strip yet. Hold Ctrl to move or mute this strip alone.");
    // The partners join while the key already exists, and nothing refreshes or settles in between,
    // so the new tool tip has to come from the model's change alone.
    model->setLink(4, entry(kRadio));
    model->setLink(4, entry("org.example.Alpha"));
    EXPECT_EQ(key->toolTip(), "Link 4: moves and mutes with Radio, Alpha. Hold Ctrl to move or mute this strip alone.");
    EXPECT_EQ(a->text(QAccessible::Description), key->toolTip());

    click(key);
    ASSERT_TRUE(key->picker()->isVisible());
    EXPECT_TRUE(option(key->picker(), 4)->isChecked());
    EXPECT_EQ(option(key->picker(), 4)->text(), "Link 4 (Radio, Alpha)");
    option(key->picker(), 0)->trigger();
    // Triggering an action from code doesn't close its menu as a click would, so the picker is
    // hidden by hand.
    key->picker()->hide();
    EXPECT_EQ(model->stripStyle(entry(kPlayer)), StripStyle(StripColour::lime, std::nullopt)) << "the colour stays";
    EXPECT_TRUE(s->linkKey()->isHidden());
}

}  // namespace
}  // namespace quill::test
