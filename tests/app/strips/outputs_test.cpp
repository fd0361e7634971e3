// The strip's outputs: the output list and its more-outputs popover, the output chips with their help,
// menu and popovers, the chooser and the add chip, the speaker delay and bass editors and the health
// dot, on the model over the simulated world; what the devices' recorders hear shows the main road.
#include "app/model/health_store.h"
#include "app/strips/channel_strip.h"
#include "app/strips/health_dot.h"
#include "app/strips/output_chip.h"
#include "app/strips/output_chooser.h"
#include "app/strips/output_level_row.h"
#include "app/strips/output_list.h"
#include "app/strips/search_field.h"
#include "app/strips/speaker_editors.h"
#include "app/strips/strip_keys.h"
#include "app/strips/strip_popover.h"
#include "app/kit/controls.h"
#include "app/kit/state/console_palette.h"
#include "core/manager/route_manager.h"
#include "core/route/dsp/crossover.h"
#include "tests/app/strips/strip_fixture.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <QToolTip>

namespace quill::test {
namespace {

// Covers the outputs part of a strip from pure text functions up to sound moving between simulated
// devices. Some tests use made-up entries that exist only as values, to reach counts such as 100
// outputs; others use the fixture's player, whose changes go through the model to the manager and
// can be heard on a device. Changes written straight to the manager need model->refresh() before a
// widget is built from the entry. Health counts reach the dots only after settle() and a tick of
// the health store, which the tests give by hand.
std::string s(const QString& q) { return q.toStdString(); }

// Channel mode, crossover and the other settings stay at their defaults, so a test that needs one
// sets it on the result.
RouteOutput out(const std::string& uid, const std::string& name) {
    RouteOutput o;
    o.uid = uid;
    o.name = name;
    return o;
}

// A made-up application playing on n outputs named "Device i" (none: not set up).
AppEntry many(int n, const std::string& first = "dev-0") {
    if (n == 0) return AppEntry(AppIdentity("org.example.Many", "Many"), std::nullopt, true, true, false, {});
    AppRoutePreference pref("org.example.Many", "Many", first, "Device 0", 1.0f);
    if (n > 1) {
        // The first output lives in the preference itself, so the extra ones start at 1. For n = 4
        // the preference holds dev-0 and this list holds dev-1, dev-2 and dev-3.
        std::vector<RouteOutput> extra;
        for (int i = 1; i < n; ++i) extra.push_back(out("dev-" + std::to_string(i), "Device " + std::to_string(i)));
        pref.extraOutputs = extra;
    }
    return AppEntry(AppIdentity("org.example.Many", "Many"), pref, true, true, true, {});
}

// Uses the same uids and names as many(), so choices(3) offers speakers that many(2) partly plays
// on already. That overlap decides which rows are selected or disabled in the chooser.
std::vector<OutputChoice> choices(int n) {
    std::vector<OutputChoice> list;
    for (int i = 0; i < n; ++i)
        list.emplace_back("dev-" + std::to_string(i), "Device " + std::to_string(i), "hifispeaker.fill", 48000);
    return list;
}

// Follows the texts down through the submenus, for example "Send to this speaker" and then "Left".
// Gives nullptr for an empty path, for a text that isn't there, and when a step before the last
// has no submenu. The texts must match exactly; of several equal ones the last is taken.
QAction* action(QMenu* menu, const std::vector<QString>& path) {
    QMenu* at = menu;
    for (size_t i = 0; i < path.size(); ++i) {
        QAction* found = nullptr;
        for (QAction* a : at->actions())
            if (a->text() == path[i]) found = a;
        if (!found) return nullptr;
        if (i + 1 == path.size()) return found;
        at = found->menu();
        if (!at) return nullptr;
    }
    return nullptr;
}

std::vector<std::string> texts(const QList<QAction*>& actions) {
    std::vector<std::string> out;
    for (QAction* a : actions) out.push_back(s(a->text()));
    return out;
}

class Outputs : public StripFixture {
protected:
    template <class W, class... A>
    W* make(A&&... args) {
        // The model goes first and the host last, with the widget's own arguments between them, so
        // this works only for constructors in that order. The host is the parent, so a widget that
        // a test doesn't delete goes with it.
        auto* w = new W(*model, std::forward<A>(args)..., host.get());
        // Has to be set before show(). The widget then counts as visible and gets its layout and
        // events, but no window appears on the desktop.
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
        return w;
    }
    OutputList* list(const AppEntry& e, bool narrow = false) {
        // The width class is set on the shared context before the list is built, and it stays set
        // afterwards. A call without the second argument therefore puts the context back to wide.
        context->setCompact(narrow);
        auto* l = make<OutputList>(e);
        const StripLayout layout(ConsoleMetrics::base, narrow);
        // Nothing lays the list out when it stands outside a strip, so it is given the inner width
        // of a strip and the height that StripLayout plans for this number of outputs.
        l->resize(int(layout.width() - 2 * layout.inset()), int(layout.outputsHeight(int(e.outputs().size()))));
        return l;
    }
    OutputChip* chip(const AppEntry& e, int slot, std::optional<RouteOutput> o) {
        auto* c = make<OutputChip>(e, slot, std::move(o));
        c->resize(160, 32);
        return c;
    }
    // The chip of the first output of a strip-less list of the application's row.
    OutputChip* firstChip(const std::string& bundleID) {
        // Builds a new list from the application's present entry on each call, so the chip shows
        // the current state and is not the one an earlier call returned. The context is wide
        // afterwards.
        return list(entry(bundleID))->chips().front();
    }
    static std::vector<std::string> rowNames(const std::vector<ChooserRow*>& rows) {
        std::vector<std::string> out;
        for (ChooserRow* r : rows) out.push_back(s(r->name()));
        return out;
    }
    static void clickRow(ChooserRow* row) { QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center()); }
    void closeByClickOutside(StripPopover* popover) {
        // The point lies outside the popover's own rectangle, which is how a popup window sees a
        // press beside it. Events are processed afterwards so that work posted by the closing is
        // done before the test looks.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-20, -20));
        QApplication::processEvents();
    }
};

// MARK: pure texts

TEST(OutputChipTexts, ShortNameTable) {
    // At most one ending is cut, and only where something stands before it: "Desk Speakers
    // Speaker" keeps its "Speakers", while "Speakers" alone stays whole. The ending must be a word
    // of its own, so "AudioOutput" is left as it is. Spaces around the name go in any case.
    const std::pair<const char*, const char*> cases[] = {
        {"Desk Audio Output", "Desk"},          {"HDMI Output Audio", "HDMI Output"}, {"Studio Speakers", "Studio"},
        {"Left Speaker", "Left"},               {"  USB DAC  ", "USB DAC"},          {"Speakers", "Speakers"},
        {"Desk Speakers Speaker", "Desk Speakers"}, {"AudioOutput", "AudioOutput"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(s(OutputChip::shortName(QString::fromUtf8(name))), shown) << name;
}

TEST(OutputChipTexts, StripColourFromHexFallsBackToMuted) {
    EXPECT_EQ(Console::stripFromHex("#FF0000"), Color::rgb(1, 0, 0));
    for (const char* bad : {"", "#12345", "#GGGGGG", "violet"}) EXPECT_EQ(Console::stripFromHex(bad), Console::muted()) << bad;
    // Every strip colour of both looks reads.
    for (bool sky : {false, true}) {
        ThemeState::shared().setSky(sky);
        // Muted is what unreadable text turns into, so a strip colour that came out as muted would
        // point to a bad entry in that look's table.
        for (StripColour c : StripColours::all()) EXPECT_NE(Console::strip(c), Console::muted());
    }
    // This is a plain TEST without the fixture, so nothing else puts the shared look back for the
    // tests that run after it.
    ThemeState::shared().setSky(false);
}

TEST(HealthDotTexts, SentencesBadgesAndColours) {
    const std::string call(RouteHealth::callModeExplanation);
    struct Case {
        RouteHealthLevel level;
        bool callMode;
        std::optional<std::string> clock;
        std::string text;
    };
    // An empty clock text counts the same as none, which keeps a bare "Clock:" off the end. In
    // call mode the unsteady sentence gives way to the explanation of call mode, and the clock is
    // still added after it.
    const Case cases[] = {
        {RouteHealthLevel::good, false, std::nullopt, "Audio healthy"},
        {RouteHealthLevel::good, false, "", "Audio healthy"},
        {RouteHealthLevel::unsteady, false, std::nullopt, "Audio unsteady: clocks disagree"},
        {RouteHealthLevel::unsteady, true, std::nullopt, call},
        {RouteHealthLevel::unsteady, true, "drift 3 ppm", call + ". Clock: drift 3 ppm"},
        {RouteHealthLevel::dropping, false, "speaker", "Audio dropping out. Clock: speaker"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s(HealthDot::text(c.level, c.callMode, c.clock)), c.text);
        EXPECT_EQ(s(HealthDot::help(c.level, {}, c.callMode, c.clock)), c.text);  // nothing counted: the sentence alone
    }
    EXPECT_EQ(HealthDot::colour(RouteHealthLevel::good), Console::green());
    EXPECT_EQ(HealthDot::colour(RouteHealthLevel::unsteady), Console::amber());
    EXPECT_EQ(HealthDot::colour(RouteHealthLevel::dropping), Console::red());

    // The sentence about the count takes the sum of the counters, here 1 + 2 = 3.
    RouteCounters counted{1, 2, 0, 0};
    EXPECT_EQ(s(HealthDot::help(RouteHealthLevel::good, counted, false, std::nullopt)),
              "Audio healthy. " + counted.text() + "." + s(HealthDot::countSentence(3)));
    // Limiter cycles are part of the total as well, so this also reads 3. A limiter count above
    // zero adds one more sentence at the end, which the case above, with none, doesn't have.
    RouteCounters limiterOnly{0, 0, 0, 3};
    const std::string limited = s(HealthDot::help(RouteHealthLevel::good, limiterOnly, false, std::nullopt));
    EXPECT_EQ(limited, "Audio healthy. " + limiterOnly.text() + "." + s(HealthDot::countSentence(3)) +
                           s(HealthDot::limiterSentence));
    EXPECT_TRUE(limited.ends_with("too much level or Bass for this speaker."));

    // The orange count says what it counts, how many in all once it reads 99+, and how it starts again.
    EXPECT_EQ(s(HealthDot::countSentence(3)),
              " The orange 3 beside the lamp counts them all; More › Reset Counters starts them again from 0.");
    EXPECT_EQ(s(HealthDot::countSentence(612)),
              " The orange 99+ beside the lamp counts them all: 612; More › Reset Counters starts them again from 0.");

    // Nothing is shown for 0, and 99 is the last number written out. From 100 on the badge stays
    // at "99+", which is why the sentence for 612 repeats the full number.
    const std::pair<uint64_t, const char*> badges[] = {{0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {150, "99+"}};
    for (const auto& [total, text] : badges) EXPECT_EQ(s(HealthDot::badge(total)), text) << total;
}

TEST(DelayEntry, ParseTable) {
    // Accepts an optional sign and plain digits, with spaces and tabs around them but not a line
    // break. The minus sign U+2212 and the en dash U+2013 work like a hyphen, while a digit from
    // another script, such as U+0661, is refused. A number outside 64 bits gives nothing instead
    // of the nearest limit. 5000 passes unchanged here, because the limit of 1000 ms is applied
    // later by the editor.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {" 25 ", 25},      {"-40", -40},     {"\u221240", -40}, {"\u201340", -40}, {"+7", 7}, {"5000", 5000},
        {"\t12\t", 12},    {"0", 0},         {"12ms", {}},      {"1.5", {}},       {"+", {}}, {"", {}},
        {"   ", {}},       {"--4", {}},      {"4 2", {}},       {"\u0661", {}},     {"12\n", {}},
        {"9223372036854775807", INT64_MAX},  {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},         {"99999999999999999999999", {}},
    };
    for (const auto& [typed, value] : cases) EXPECT_EQ(SpeakerDelayEditor::parse(QString::fromUtf8(typed)), value) << typed;
}

// MARK: output list

TEST_F(Outputs, ListShowsWhatTheCountsAsk) {
    struct Case {
        int outputs;
        bool narrow;
        bool add;
        int chips;
        int levels;
        int hidden;  // 0: no more chip
    };
    // A wide list shows up to three chips, so 4 outputs hide 1 and 100 hide 97; a narrow one shows
    // a single chip. Level rows appear only in the wide list and from two outputs on. The add chip
    // is missing when the application isn't set up and again at 100 outputs, where no more can be
    // added.
    const Case cases[] = {
        {0, false, false, 1, 0, 0}, {1, false, true, 1, 0, 0}, {4, false, true, 3, 3, 1},
        {2, true, true, 1, 0, 1},   {100, false, false, 3, 3, 97},
    };
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.outputs) + (c.narrow ? " narrow" : " wide");
        std::unique_ptr<OutputList> l(list(many(c.outputs), c.narrow));
        EXPECT_EQ(l->addChip() != nullptr, c.add) << where;
        EXPECT_EQ(int(l->chips().size()), c.chips) << where;
        EXPECT_EQ(int(l->levelRows().size()), c.levels) << where;
        EXPECT_EQ(l->moreChip() ? l->moreChip()->hidden() : 0, c.hidden) << where;
        // Each chip's slot is its place in the list; the list fills StripLayout's height exactly.
        for (size_t i = 0; i < l->chips().size(); ++i) EXPECT_EQ(l->chips()[i]->slot(), int(i)) << where;
        const StripLayout layout(ConsoleMetrics::base, c.narrow);
        EXPECT_EQ(l->contentHeight(), layout.outputsHeight(c.outputs)) << where;
        const QWidget* last = l->moreChip() ? static_cast<QWidget*>(l->moreChip()) : l->chips().back();
        // QRect::bottom() is one less than the top plus the height, hence the + 1. The key's
        // shadow hangs below its visible edge and isn't part of the layout's height, so it is
        // taken off again.
        EXPECT_EQ(last->geometry().bottom() + 1 - StripKey::shadowMargins().bottom(), int(layout.outputsHeight(c.outputs))) << where;
    }
    // Without any output there is still one chip. It carries no RouteOutput and stands for the
    // system default.
    std::unique_ptr<OutputList> none(list(many(0)));
    OutputChip* def = none->chips().front();
    EXPECT_FALSE(def->output());
    EXPECT_EQ(s(def->label().name), "System Default");
    std::unique_ptr<OutputList> four(list(many(4)));
    EXPECT_EQ(s(four->moreChip()->caption()), "+1 more");
    EXPECT_EQ(s(four->moreChip()->help()), "Many plays on 4 speakers. Click to see and change all of them.");
}

TEST_F(Outputs, StripHeightStillEqualsTheLayoutsWithTheList) {
    for (bool narrow : {false, true}) {
        context->setCompact(narrow);
        for (int n : {0, 1, 2, 4}) {
            auto* strip = make<ChannelStrip>(many(n));
            const StripLayout layout(ConsoleMetrics::base, narrow);
            strip->resize(int(layout.width()), int(layout.height(n, layout.faderMin())));
            // The list sits inside the strip's output block, so its geometry is compared with the
            // block's own rectangle: it must fill the block without a gap. The strip was sized by
            // the layout's formula just before, so a difference in either calculation shows up
            // here.
            EXPECT_EQ(strip->outputList()->geometry(), strip->outputBlock()->rect()) << n;
            EXPECT_EQ(strip->outputList()->height(), layout.outputsHeight(n)) << n;
            delete strip;
        }
    }
}

TEST_F(Outputs, MorePopoverAtTheLimitAndRemovingUntilNothingIsHidden) {
    // 100 outputs: the add section names the limit and offers disabled rows.
    model->setOutputs(choices(3));
    // The first three are dev-0 to dev-2, which an application on 100 devices already uses. Only
    // "Free Speaker" is left to be offered under Add, and it is disabled because of the limit.
    std::vector<OutputChoice> offered = choices(3);
    offered.emplace_back("free", "Free Speaker", "display", 48000);
    model->setOutputs(offered);
    std::unique_ptr<OutputList> full(list(many(100)));
    ASSERT_NE(full->moreChip(), nullptr);
    click(full->moreChip());
    OutputListPopover* pop = full->moreChip()->popover();
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(s(pop->heading()), "Many plays on 100 speakers");
    EXPECT_EQ(pop->rows().size(), 100u);
    EXPECT_EQ(s(pop->addHeading()), "Add (at the limit of 100)");
    EXPECT_EQ(rowNames(pop->addRows()), std::vector<std::string>{"Free Speaker"});
    EXPECT_FALSE(pop->addRows().front()->isEnabled());
    // Spaces alone are no query; a query matching none of its speakers still offers matching ones to add.
    pop->setQuery("   ");
    EXPECT_EQ(pop->rows().size(), 100u);
    // The query is trimmed before it is used and quoted without its spaces. It filters both
    // sections on their own: no speaker in use matches "free", but the one on offer does.
    pop->setQuery(" free ");
    EXPECT_TRUE(pop->rows().empty());
    EXPECT_EQ(s(pop->noMatchText()), "None of its speakers matches \u201cfree\u201d");
    EXPECT_EQ(rowNames(pop->addRows()), std::vector<std::string>{"Free Speaker"});
    full->moreChip()->popoverWindow()->close();
    QApplication::processEvents();
    EXPECT_FALSE(full->moreChip()->showing());
}

TEST_F(Outputs, RemovingInThePopoverUntilNothingIsHiddenClosesIt) {
    // The player on the speakers and the DAC, narrow: one chip and "+1 more".
    manager->setOutputs(kPlayer, "Player", {out(kSpeakers, "Speakers"), out(kUSB, "USB DAC")});
    model->refresh();
    // Set before the strip is built, so that two outputs become one chip and a more key. In a wide
    // strip both would fit and there would be no popover to open.
    context->setCompact(true);
    auto* strip = make<ChannelStrip>(entry(kPlayer));
    OutputList* l = strip->outputList();
    ASSERT_NE(l->moreChip(), nullptr);
    click(l->moreChip());
    OutputListPopover* pop = l->moreChip()->popover();
    ASSERT_NE(pop, nullptr);
    ASSERT_EQ(pop->rows().size(), 2u);
    for (OutputListRow* row : pop->rows()) EXPECT_TRUE(row->removeButton()->isEnabled());
    // The speakers already played on are not offered; the headphones are.
    EXPECT_EQ(rowNames(pop->addRows()), std::vector<std::string>{"Phones"});
    // The popover may be deleted when its more key goes away. A QPointer turns null in that case,
    // so the check below can accept both a deleted window and a hidden one.
    QPointer<StripPopover> window = l->moreChip()->popoverWindow();
    click(pop->rows().back()->removeButton());
    settle();
    EXPECT_EQ(saved(kPlayer)->outputs().size(), 1u);
    // One output is left and fits in the narrow strip, so the more key is gone. The list itself is
    // the same object as before and has followed the model's change.
    EXPECT_EQ(l->moreChip(), nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(l->chips().size(), 1u);
    delete strip;
}

TEST_F(Outputs, ListPopoverOfASingleOutputCannotRemoveIt) {
    // Taken before the click, so the test can show that a click on the disabled key neither
    // removes the speaker nor leaves an undo step.
    const int steps = model->undoState().undoCount;
    OutputListPopover pop(*model, entry(kPlayer), [] {}, host.get());
    ASSERT_EQ(pop.rows().size(), 1u);
    EXPECT_FALSE(pop.rows().front()->removeButton()->isEnabled()) << "the last speaker stays";
    EXPECT_EQ(s(pop.rows().front()->removeButton()->toolTip()), "Remove Speakers");
    click(pop.rows().front()->removeButton());
    EXPECT_EQ(saved(kPlayer)->outputs().size(), 1u);
    EXPECT_EQ(model->undoState().undoCount, steps);
}

// MARK: chips

TEST_F(Outputs, ChipWithoutRouteAndItsMenu) {
    std::unique_ptr<OutputChip> c(chip(stranger("org.example.new", "New"), 0, std::nullopt));
    EXPECT_EQ(s(c->label().symbol), "macwindow");
    EXPECT_EQ(s(c->label().name), "System Default");
    EXPECT_FALSE(c->buttonStyle().lit);
    EXPECT_EQ(s(c->help()), "Plays on the system default output. Click to choose a speaker.");
    EXPECT_EQ(s(c->toolTip()), s(c->help()));
    std::unique_ptr<QMenu> menu(c->makeMenu());
    EXPECT_EQ(texts(menu->actions()), std::vector<std::string>{"Delay…"});
    // Without a default output nothing is offered.
    model->setDefaultOutputUID(std::nullopt);
    std::unique_ptr<QMenu> empty(c->makeMenu());
    EXPECT_TRUE(empty->actions().isEmpty());
    EXPECT_FALSE(c->healthDot()->isVisible());
}

TEST_F(Outputs, ChipLabelAndHelpTable) {
    std::vector<OutputChoice> offered = {
        {"a48", "Desk Speakers", "hifispeaker.fill", 48000},
        {"b44", "Desk Audio Output", "hifispeaker.fill", 44100},
        {"zero", "Zero Output", "display", 0},
        {"bt", "Headset", "headphones", 48000, false, std::string("Bluetooth may switch to call quality.")},
    };
    model->setOutputs(offered);
    model->setSpeakerDelays({{"b44", 12}, {"a48", 1}});
    struct Case {
        std::string uid, name;
        std::optional<ChannelMode> mode;
        std::optional<Crossover> split;
        int slot;
        int outputs;
        std::string rate, modeLetter, splitText, delay;
        bool amber, safety;
        std::string symbol;
    };
    // The rate is shown in thousands, so 44100 reads "44.1k", and a rate of 0 shows nothing.
    // Stereo needs no letter, just like no mode at all. "gone" is not among the offered outputs:
    // it keeps its saved name but gets the warning symbol and no rate. Only a48 and b44 were given
    // a delay, so the other rows show none.
    const Case cases[] = {
        {"a48", "Desk Speakers", {}, {}, 0, 1, "48k", "", "", "+1 ms", false, false, "hifispeaker.fill"},
        {"b44", "Desk Audio Output", ChannelMode::mono, {}, 0, 2, "44.1k", "M", "", "+12 ms", true, false, "hifispeaker.fill"},
        {"zero", "Zero Output", ChannelMode::stereo, Crossover(Crossover::Role::low, 80), 1, 2, "", "", "≤80", "", false, false, "display"},
        {"bt", "Headset", ChannelMode::left, Crossover(Crossover::Role::high, 120), 2, 3, "48k", "L", "≥120", "", false, true, "headphones"},
        {"gone", "Old DAC", {}, {}, 1, 2, "", "", "", "", false, false, "exclamationmark.triangle"},
    };
    for (const Case& c : cases) {
        RouteOutput o = out(c.uid, c.name);
        o.channelMode = c.mode;
        o.crossover = c.split;
        AppEntry e = many(c.outputs);
        // The entry only supplies the number of outputs; its own are called dev-0 and so on. The
        // output under test is passed in separately and doesn't have to be one of them.
        std::unique_ptr<OutputChip> ch(chip(e, c.slot, o));
        const OutputChip::Label l = ch->label();
        EXPECT_EQ(s(l.symbol), c.symbol) << c.uid;
        EXPECT_EQ(s(l.name), s(OutputChip::shortName(QString::fromStdString(c.name)))) << c.uid;
        EXPECT_EQ(s(l.rate), c.rate) << c.uid;
        if (!c.rate.empty()) {
            EXPECT_EQ(l.rateColour, c.amber ? Console::amber() : Console::muted()) << c.uid;
        }
        EXPECT_EQ(s(l.mode), c.modeLetter) << c.uid;
        EXPECT_EQ(s(l.split), c.splitText) << c.uid;
        EXPECT_EQ(s(l.delay), c.delay) << c.uid;
        EXPECT_EQ(l.safety, c.safety) << c.uid;
        EXPECT_TRUE(ch->buttonStyle().lit);
        const std::string help = s(ch->help());
        // The help must mention the rate exactly when the label shows one. Comparing the two truth
        // values catches a missing sentence as well as one too many, and the next line does the
        // same for the delay.
        EXPECT_EQ(help.find("kHz.") != std::string::npos, !c.rate.empty()) << help;
        EXPECT_EQ(help.find(" Delayed ") != std::string::npos, !c.delay.empty()) << help;
    }
    // The worked example, word for word.
    model->setSpeakerDelays({{"b44", 12}});
    // This uid is offered as "Desk Audio Output", yet the help below says "Desk Speakers": the
    // name comes from the RouteOutput, in full and not shortened as on the label. Slots start at
    // 0, so slot 1 reads "Output 2".
    RouteOutput desk = out("b44", "Desk Speakers");
    desk.channelMode = ChannelMode::left;
    std::unique_ptr<OutputChip> second(chip(many(2), 1, desk));
    EXPECT_EQ(s(second->help()),
              "Output 2: Desk Speakers. 44.1kHz. Delayed 12 ms. Plays Left only (a one-channel speaker plays the mono mix). "
              "Click to change or remove. Right-click for Bass…, Bass split, Send (Left, Right, Mono) or a delay.");
    // Only output: "Click to change."; the first of two: "Click to change or remove."
    std::unique_ptr<OutputChip> only(chip(many(1), 0, out("a48", "Desk Speakers")));
    EXPECT_TRUE(s(only->help()).ends_with(" Click to change. Right-click for Bass…, Bass split, Send (Left, Right, Mono) or a delay."));
    std::unique_ptr<OutputChip> firstOfTwo(chip(many(2), 0, out("a48", "Desk Speakers")));
    EXPECT_NE(s(firstOfTwo->help()).find(" Click to change or remove. Right-click"), std::string::npos);
}

TEST_F(Outputs, ColourTabFollowsTheStripStyle) {
    const AppEntry e = entry(kPlayer);
    std::unique_ptr<OutputChip> c(chip(e, 0, e.outputs().front()));
    EXPECT_FALSE(c->tabColour());
    // The chip exists already and isn't built again, so it has to look its colour up in the model
    // by the entry's id or follow the change.
    model->setStripStyles({{e.id(), StripStyle(StripColour::lime, std::nullopt)}});
    ASSERT_TRUE(c->tabColour());
    EXPECT_EQ(*c->tabColour(), Console::strip(StripColour::lime));
}

TEST_F(Outputs, MenuSetsChannelModeAndCrossoverHeardOnTheDevice) {
    OutputChip* c = firstChip(kPlayer);
    std::unique_ptr<QMenu> menu(c->makeMenu());
    EXPECT_EQ(texts(menu->actions()), (std::vector<std::string>{"Delay…", "Bass…", "Bass split (sub)", "Send to this speaker"}));
    // Nothing has been set on this output yet, so the entries that stand for no split and no
    // channel mode carry the check marks.
    EXPECT_TRUE(action(menu.get(), {"Bass split (sub)", "Full range"})->isChecked());
    EXPECT_TRUE(action(menu.get(), {"Send to this speaker", "Stereo"})->isChecked());
    EXPECT_EQ(texts(action(menu.get(), {"Bass split (sub)", "High only above"})->menu()->actions()),
              (std::vector<std::string>{"60 Hz", "80 Hz", "100 Hz", "120 Hz", "150 Hz", "200 Hz"}));

    // Balance hard right: "Left" sends the silent left side to both channels, "Right" the loud one.
    model->setBalance(1.0, entry(kPlayer));
    settle(0.5);
    // Measures the test tone on one channel of what the speakers recorded. Each change is followed
    // by a settle() before this is called, so that the recording no longer holds sound from before
    // it.
    auto level = [&](uint32_t channel) { return server->recording(device(kSpeakers), 0.1).toneLevel(channel, kToneHz); };
    // Proves that the right channel is loud before "Left" is chosen. Otherwise the silence checked
    // below could also come from a player that isn't heard at all.
    ASSERT_GT(level(1), 0.05f);
    action(menu.get(), {"Send to this speaker", "Left"})->trigger();
    settle(0.5);
    EXPECT_EQ(model->channelMode(kSpeakers, entry(kPlayer)), ChannelMode::left);
    EXPECT_LT(level(0), 0.01f);
    EXPECT_LT(level(1), 0.01f);
    // The check marks are read from a newly made menu on a new chip, not from the menu that was
    // just used.
    std::unique_ptr<QMenu> again(firstChip(kPlayer)->makeMenu());
    EXPECT_TRUE(action(again.get(), {"Send to this speaker", "Left"})->isChecked());
    action(again.get(), {"Send to this speaker", "Right"})->trigger();
    settle(0.5);
    EXPECT_GT(level(0), 0.05f);
    // In "Right" mode both channels carry the same side, so they must be equally loud and not
    // merely audible.
    EXPECT_NEAR(level(0), level(1), 0.01f);
    EXPECT_EQ(s(firstChip(kPlayer)->label().mode), "R");

    // A low-only split at 80 Hz takes the 440 Hz tone away; "Full range" brings it back.
    const float before = level(1);
    action(again.get(), {"Bass split (sub)", "Low only (sub) below", "80 Hz"})->trigger();
    settle(0.5);
    EXPECT_EQ(model->crossover(kSpeakers, entry(kPlayer)), Crossover(Crossover::Role::low, 80));
    // The tone lies about two and a half octaves above the 80 Hz split, so the low-pass has to
    // leave less than a tenth of it.
    EXPECT_LT(level(1), before * 0.1f);
    std::unique_ptr<QMenu> third(firstChip(kPlayer)->makeMenu());
    EXPECT_TRUE(action(third.get(), {"Bass split (sub)", "Low only (sub) below", "80 Hz"})->isChecked());
    // The low and the high submenu both have an "80 Hz" entry. Checking the other one shows that
    // the mark depends on the role as well as on the frequency.
    EXPECT_FALSE(action(third.get(), {"Bass split (sub)", "High only above", "80 Hz"})->isChecked());
    EXPECT_FALSE(action(third.get(), {"Bass split (sub)", "Full range"})->isChecked());
    EXPECT_EQ(s(firstChip(kPlayer)->label().split), "≤80");
    action(third.get(), {"Bass split (sub)", "Full range"})->trigger();
    settle(0.5);
    EXPECT_FALSE(model->crossover(kSpeakers, entry(kPlayer)));
    EXPECT_NEAR(level(1), before, before * 0.1f);
}

// MARK: chooser

TEST_F(Outputs, ChooserSearchAndRows) {
    for (int n : {7, 8}) {
        // The search field appears from 8 outputs on. The last round leaves these 8 in the model,
        // and the row counts further down rely on it: 8 speakers plus System Default make 9 rows
        // for the first chip.
        model->setOutputs(choices(n));
        OutputChooser chooser(*model, many(1), 0, out("dev-0", "Device 0"), {});
        EXPECT_EQ(chooser.searchField() != nullptr, n >= 8) << n;
    }
    const AppEntry e = many(2);  // on dev-0 and dev-1
    OutputChooser first(*model, e, 0, e.outputs()[0], {});
    EXPECT_EQ(s(first.heading()), "Plays on");
    auto rows = first.rows();
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(s(rows[0]->name()), "System Default");
    EXPECT_FALSE(rows[0]->selected());
    EXPECT_TRUE(rows[1]->selected() && rows[1]->isEnabled());   // its own slot
    EXPECT_FALSE(rows[2]->selected() || rows[2]->isEnabled());  // the other slot
    EXPECT_TRUE(rows[3]->isEnabled());
    ASSERT_NE(first.removeButton(), nullptr);
    EXPECT_EQ(s(first.removeButton()->text()), "Remove Device 0");

    OutputChooser second(*model, e, 1, e.outputs()[1], {});
    EXPECT_EQ(s(second.heading()), "Also plays on");
    rows = second.rows();
    // System Default is offered for the first output only, so from the second on row 0 is dev-0.
    // That one is disabled because the first chip plays on it.
    ASSERT_EQ(rows.size(), 8u);  // no System Default row
    EXPECT_FALSE(rows[0]->isEnabled());
    EXPECT_TRUE(rows[1]->selected());

    // Spaces are no query; a query matching nothing says so and drops the System Default row.
    first.setQuery("  \t ");
    EXPECT_EQ(first.rows().size(), 9u);
    EXPECT_TRUE(first.noMatchText().isEmpty());
    first.setQuery(" x ");
    EXPECT_TRUE(first.rows().empty());
    EXPECT_EQ(s(first.noMatchText()), "No speaker matches \u201cx\u201d");
    // The query is in lower case and still finds "Device 7", so letter case doesn't matter.
    first.setQuery("device 7");
    EXPECT_EQ(rowNames(first.rows()), std::vector<std::string>{"Device 7"});

    // The only output has no remove key.
    OutputChooser only(*model, many(1), 0, out("dev-0", "Device 0"), {});
    EXPECT_EQ(only.removeButton(), nullptr);
}

TEST_F(Outputs, ChooserDispatchTable) {
    // The player on the speakers and the DAC.
    struct Case {
        const char* what;
        int slot;
        bool current;   // the chip's own output (else: the add chip)
        const char* row;  // the row chosen; "remove" for the remove key
        std::vector<std::string> after;
    };
    // Every case starts from the speakers and the DAC, and after lists the outputs expected in
    // order. Choosing System Default on the first chip replaces just that output and keeps the
    // DAC. A new choice takes the place of the old one in the list; only the add chip appends.
    const Case cases[] = {
        {"first chip to the phones: setOutput", 0, true, "Phones", {kPhones, kUSB}},
        {"first chip to System Default: setOutput(none)", 0, true, "System Default", {"@system-default", kUSB}},
        {"first chip, its own row: nothing", 0, true, "Speakers", {kSpeakers, kUSB}},
        {"second chip to the phones: replaceOutput", 1, true, "Phones", {kSpeakers, kPhones}},
        {"add chip: addOutput", 2, false, "Phones", {kSpeakers, kUSB, kPhones}},
        {"second chip's remove key: removeOutput", 1, true, "remove", {kSpeakers}},
    };
    for (const Case& c : cases) {
        // Puts the two outputs back before each case, since the case before has changed them. It
        // comes before the undo count is read, so it can't be taken for a step made by the
        // chooser.
        manager->setOutputs(kPlayer, "Player", {out(kSpeakers, "Speakers"), out(kUSB, "USB DAC")});
        model->refresh();
        const AppEntry e = entry(kPlayer);
        const int undo = model->undoState().undoCount;
        int done = 0;
        // Left empty for the add chip, which has no output of its own yet. This is how the chooser
        // can tell adding from replacing.
        std::optional<RouteOutput> current;
        if (c.current) current = e.outputs()[size_t(c.slot)];
        OutputChooser chooser(*model, e, c.slot, current, [&] { ++done; });
        if (std::string(c.row) == "remove") {
            click(chooser.removeButton());
        } else {
            ChooserRow* row = nullptr;
            for (ChooserRow* r : chooser.rows())
                if (s(r->name()) == c.row) row = r;
            ASSERT_NE(row, nullptr) << c.what;
            clickRow(row);
        }
        // The callback runs once for every choice, even when the chip's own row is clicked and
        // nothing changes, so that the popover can close then too.
        EXPECT_EQ(done, 1) << c.what;
        std::vector<std::string> uids;
        for (const RouteOutput& o : saved(kPlayer)->outputs()) uids.push_back(o.uid);
        EXPECT_EQ(uids, c.after) << c.what;
        // A case whose result equals the starting list must not add an undo step, and every other
        // case must add exactly one.
        EXPECT_EQ(model->undoState().undoCount, undo + (c.after == std::vector<std::string>{kSpeakers, kUSB} ? 0 : 1)) << c.what;
    }
}

TEST_F(Outputs, AddChipTextsAndNarrowPlusOnly) {
    // The application's single output is the system default. The chip then offers to choose a
    // speaker instead of adding one, because the choice will take the default's place.
    AppEntry onDefault = many(1, std::string(AppRoutePreference::systemDefaultUID));
    AddOutputChip choose(*model, onDefault, 1, host.get());
    EXPECT_TRUE(choose.onlyDefault());
    EXPECT_EQ(s(choose.caption()), "Choose");
    EXPECT_EQ(s(choose.toolTip()), "Choose a speaker. It replaces System Default.");
    click(&choose);
    ASSERT_NE(choose.chooser(), nullptr);
    EXPECT_EQ(s(choose.chooser()->heading()), "Plays on");
    // The chooser is the content of the popover, so it is the parent widget that has to be closed.
    choose.chooser()->parentWidget()->close();
    AddOutputChip add(*model, many(2), 2, host.get());
    EXPECT_EQ(s(add.caption()), "Add");
    EXPECT_EQ(s(add.toolTip()), "Add another speaker (up to 100 at once)");
    const int wide = add.sizeHint().width();
    // Only the visible word goes when the chip is narrow. The tool tip must stay, since a bare
    // plus sign doesn't say what it does.
    add.setCompact(true);
    EXPECT_EQ(s(add.caption()), "");
    EXPECT_LT(add.sizeHint().width(), wide);
    EXPECT_EQ(s(add.toolTip()), "Add another speaker (up to 100 at once)");
}

// MARK: the main road

TEST_F(Outputs, ChoosingTheDacMovesTheSoundThere) {
    auto* strip = make<ChannelStrip>(entry(kPlayer));
    OutputChip* c = strip->outputList()->chips().front();
    ASSERT_GT(playerLevel(), 0.05f);
    click(c);
    ASSERT_TRUE(c->choosing());
    ChooserRow* dac = nullptr;
    for (ChooserRow* r : c->chooser()->rows())
        if (s(r->name()) == "USB DAC") dac = r;
    ASSERT_NE(dac, nullptr);
    clickRow(dac);
    // Waits longer than most checks need: the sound is handed over from one device to the other,
    // and the speakers must have fallen silent by the time they are measured.
    settle(1.0);
    EXPECT_EQ(saved(kPlayer)->deviceUID, kUSB);
    EXPECT_EQ(model->undoState().undoName, "Move Player to USB DAC");
    EXPECT_GT(tone(kUSB, 0.1, kToneHz), 0.05f);  // the DAC hears the player
    EXPECT_LT(playerLevel(), 0.01f);             // and the speakers fell silent after the handover
    // The chips are asked for again, because the list may have built new ones for the new output.
    // The pointer from the start of the test isn't used after the choice.
    ASSERT_EQ(strip->outputList()->chips().size(), 1u);
    EXPECT_EQ(s(strip->outputList()->chips().front()->label().name), "USB DAC");
    delete strip;
}

TEST_F(Outputs, ApplicationOnSystemDefaultGetsASpeakerThroughChoose) {
    manager->setOutputs(kBrowser, "Browser", {out(std::string(AppRoutePreference::systemDefaultUID), "System Default")});
    model->refresh();
    auto* strip = make<ChannelStrip>(entry(kBrowser));
    AddOutputChip* add = strip->outputList()->addChip();
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(s(add->caption()), "Choose");
    click(add);
    ASSERT_NE(add->chooser(), nullptr);
    ChooserRow* dac = nullptr;
    for (ChooserRow* r : add->chooser()->rows())
        if (s(r->name()) == "USB DAC") dac = r;
    ASSERT_NE(dac, nullptr);
    clickRow(dac);
    settle();
    const auto outputs = saved(kBrowser)->outputs();
    // One output and not two: choosing a speaker replaced the system default. The chip therefore
    // turns from "Choose" into "Add".
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.front().uid, kUSB);
    EXPECT_EQ(s(strip->outputList()->addChip()->caption()), "Add");
    delete strip;
}

// MARK: editors

TEST_F(Outputs, DelayEditorTypedValues) {
    OutputChip* c = firstChip(kPlayer);
    c->openDelay();
    SpeakerDelayEditor* ed = c->delayEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(s(ed->title()), "Delay for Speakers (ms)");
    struct Case {
        const char* typed;
        int ms;
    };
    // The cases run in this order in one open editor, so each starts from the value the one before
    // left. That is why every text that can't be read ends at 7, the value from "+7". Readable
    // numbers are held between 0 and 1000: -40 becomes 0 and 5000 becomes 1000.
    const Case cases[] = {
        {" 25 ", 25}, {"-40", 0}, {"\u221240", 0}, {"5000", 1000}, {"+7", 7},
        {"12ms", 7},  {"1.5", 7}, {"+", 7},        {"", 7},        {"99999999999999999999", 7},
    };
    for (const Case& k : cases) {
        ed->field()->setText(QString::fromUtf8(k.typed));
        QTest::keyClick(ed->field(), Qt::Key_Return);
        EXPECT_EQ(ed->ms(), k.ms) << k.typed;
        // Return also rewrites the field, so a refused or limited text is replaced by the value
        // that really applies.
        EXPECT_EQ(s(ed->draft()), std::to_string(k.ms)) << k.typed;
        EXPECT_EQ(model->speakerDelay(kSpeakers), k.ms) << k.typed;
        EXPECT_TRUE(c->delaying()) << k.typed;  // Return leaves the popover open
    }
    model->setSpeakerDelay(25, kSpeakers);
    EXPECT_EQ(s(firstChip(kPlayer)->label().delay), "+25 ms");
}

TEST_F(Outputs, DelayEditorStepperDraftAndNoDelay) {
    model->setSpeakerDelay(10, kSpeakers);
    OutputChip* c = firstChip(kPlayer);
    c->openDelay();
    SpeakerDelayEditor* ed = c->delayEditor();
    // Each click moves the editor's value by 1, from 10 to 13. Only the draft changes for now,
    // unlike a typed number, which Return sends to the model at once.
    for (int i = 0; i < 3; ++i) click(ed->stepper()->up());
    EXPECT_EQ(s(ed->draft()), "13");
    EXPECT_EQ(model->speakerDelay(kSpeakers), 10);  // held until the popover closes
    // A typed draft left without Return is not applied; the stepper's value is.
    ed->field()->setText("400");
    closeByClickOutside(c->delayPopover());
    EXPECT_FALSE(c->delaying());
    EXPECT_EQ(model->speakerDelay(kSpeakers), 13);
    EXPECT_EQ(s(c->label().delay), "+13 ms");

    c->openDelay();
    // The popover was opened anew, so the editor is fetched again instead of using the pointer to
    // the closed one.
    ed = c->delayEditor();
    EXPECT_EQ(s(ed->draft()), "13");
    // Works like the stepper: it changes the editor's value to 0, and the model keeps 13 until
    // Done closes the popover.
    click(ed->noDelayButton());
    EXPECT_EQ(model->speakerDelay(kSpeakers), 13);
    click(ed->doneButton());
    QApplication::processEvents();
    EXPECT_FALSE(c->delaying());
    EXPECT_EQ(model->speakerDelay(kSpeakers), 0);
    EXPECT_EQ(s(c->label().delay), "");
    EXPECT_EQ(s(c->help()).find("Delayed"), std::string::npos);
}

TEST_F(Outputs, BassEditorOnOneSpeakerAndOnAll) {
    manager->setOutputs(kPlayer, "Player", {out(kSpeakers, "Speakers"), out(kUSB, "USB DAC")});
    model->refresh();
    auto* l = list(entry(kPlayer));
    OutputChip* second = l->chips()[1];
    second->openBass();
    OutputBassEditor* ed = second->bassEditor();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->bass(), 0.0f);  // no equaliser: the flat setting's bass
    EXPECT_EQ(s(ed->title()), "Bass for USB DAC");
    // setValue() moves the slider without telling anyone; it is nudge() that reports a change. A
    // nudge by 0 moves nothing, so the model must still read 0 although the slider stands at 4.
    ed->slider()->setValue(4);
    ed->slider()->nudge(0, 1);  // nothing moves: nothing sent
    EXPECT_EQ(model->equalizerSetting(entry(kPlayer), std::string(kUSB)).bassDB, 0.0f);
    ed->slider()->setValue(0);
    ed->slider()->nudge(4, 1);
    // Compared with the slider's own value and not with 4, so the test doesn't depend on how far
    // one nudge goes. The other speaker is checked next, because bass is set for each output on
    // its own.
    EXPECT_FLOAT_EQ(model->equalizerSetting(entry(kPlayer), std::string(kUSB)).bassDB, ed->slider()->value());
    EXPECT_EQ(model->equalizerSetting(entry(kPlayer), std::string(kSpeakers)).bassDB, 0.0f);
    const float bass = ed->bass();
    ASSERT_GT(bass, 0.0f);
    click(ed->sameOnAllButton());
    for (const char* uid : {kSpeakers, kUSB})
        EXPECT_FLOAT_EQ(model->equalizerSetting(entry(kPlayer), std::string(uid)).bassDB, bass) << uid;
    click(ed->doneButton());
    QApplication::processEvents();
    EXPECT_FALSE(second->bassing());
    delete l;
}

TEST_F(Outputs, ReturnPressesDoneAndEscCloses) {
    manager->setOutputs(kPlayer, "Player", {out(kSpeakers, "Speakers"), out(kUSB, "USB DAC")});
    model->refresh();
    auto* l = list(entry(kPlayer), true);
    ASSERT_NE(l->moreChip(), nullptr);
    click(l->moreChip());
    ASSERT_TRUE(l->moreChip()->showing());
    // Return goes to the popover window and not to its Done key, which shows that the window
    // passes it on whatever has the focus.
    QTest::keyClick(l->moreChip()->popoverWindow(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(l->moreChip()->showing());

    OutputChip* c = l->chips().front();
    c->openBass();
    QTest::keyClick(c->bassPopover(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(c->bassing());
    // Esc closes the delay editor, and closing applies what the stepper set.
    c->openDelay();
    // No delay was set before, so one click makes it 1. Escape does not discard it: closing the
    // popover applies the stepper's value, however it is closed.
    click(c->delayEditor()->stepper()->up());
    QTest::keyClick(c->delayPopover(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(c->delaying());
    EXPECT_EQ(model->speakerDelay(kSpeakers), 1);
    delete l;
}

// MARK: health dot

TEST_F(Outputs, HealthDotOnTheWorld) {
    const AppEntry e = entry(kPlayer);
    // No route exists under this key. After a tick there is still nothing to tell about it, so the
    // dot must stay hidden and have no tool tip.
    HealthDot nothing(model->health(), RouteManager::key("org.example.none", kSpeakers));
    model->health().tick();
    EXPECT_FALSE(nothing.shown());
    EXPECT_TRUE(nothing.toolTip().isEmpty());

    OutputChip* c = firstChip(kPlayer);
    settle(1.0);
    model->health().tick();
    HealthDot* dot = c->healthDot();
    EXPECT_EQ(dot->key(), RouteManager::key(e.routeBundleID(), kSpeakers));
    ASSERT_TRUE(dot->shown());
    EXPECT_EQ(dot->level(), RouteHealthLevel::good);
    // The sentence alone, with the route's clock summary.
    const auto& clocks = model->health().clocks();
    ASSERT_TRUE(clocks.count(dot->key()));
    // The clock summary is read from the store instead of being written out here, because its
    // wording depends on the running route.
    EXPECT_EQ(s(dot->toolTip()), "Audio healthy. Clock: " + clocks.at(dot->key()));
    EXPECT_EQ(s(dot->badgeText()), "");
    EXPECT_EQ(s(c->toolTip()).find("orange"), std::string::npos) << "no count, nothing to explain";

    // Overloads are raised on the route's aggregate device, which is not the same as the speakers
    // it plays to, so its id has to come from the live route.
    const auto aggregate = manager->liveRoutes().at(RouteManager::key(kPlayer, kSpeakers))->aggregateID();
    server->raiseOverload(aggregate, 99);
    settle(1.2);
    model->health().tick();
    EXPECT_EQ(s(dot->badgeText()), "99");
    EXPECT_NE(s(dot->toolTip()).find("99 overloads"), std::string::npos) << s(dot->toolTip());
    // One more makes 100 in all, which is where the badge changes from "99" to "99+". The tool tip
    // still has to give the full number.
    server->raiseOverload(aggregate, 1);
    // The overload has to reach the route's counters first, and only then does the tick read them
    // into the store. Ticking without the wait could still see the old count.
    settle(1.2);
    model->health().tick();
    EXPECT_EQ(s(dot->badgeText()), "99+");
    // The count says what it counts: on the dot, with how many in all, and on its output chip.
    EXPECT_NE(s(dot->toolTip()).find(s(HealthDot::countSentence(100))), std::string::npos) << s(dot->toolTip());
    EXPECT_NE(s(c->toolTip()).find("The orange 99+ at its end counts this output's glitches, overloads, rebuilds and "
                                   "limiter cycles since the counters were reset"),
              std::string::npos)
        << s(c->toolTip());
}

// A tooltip that tells a count and is on screen while the count goes on: it tells the count of now, as
// the output's key does, on the key and on its dot.
TEST_F(Outputs, ATooltipOnScreenFollowsTheCountItTells) {
    OutputChip* c = firstChip(kPlayer);
    settle(1.0);
    model->health().tick();
    HealthDot* dot = c->healthDot();
    const auto aggregate = manager->liveRoutes().at(RouteManager::key(kPlayer, kSpeakers))->aggregateID();
    server->raiseOverload(aggregate, 6);
    settle(1.2);
    model->health().tick();
    ASSERT_EQ(s(dot->badgeText()), "6");
    // Both widgets tell the same count, and it keeps growing from one round to the next: 6 becomes
    // 9 for the key and then 12 for the dot. The expected text is therefore built from the badge.
    for (QWidget* w : {static_cast<QWidget*>(c), static_cast<QWidget*>(dot)}) {
        SCOPED_TRACE(w == c ? "the output key" : "its dot");
        // The widget is given as the owner of the tool tip, which ties the text on screen to the
        // control whose count changes.
        QToolTip::showText(w->mapToGlobal(w->rect().center()), w->toolTip(), w);
        ASSERT_TRUE(QToolTip::isVisible());
        const std::string before = s(QToolTip::text());
        server->raiseOverload(aggregate, 3);
        settle(1.2);
        model->health().tick();
        const std::string count = s(dot->badgeText());
        EXPECT_NE(s(QToolTip::text()), before) << "the tooltip on screen kept its old count";
        EXPECT_EQ(s(QToolTip::text()), s(w->toolTip()));
        EXPECT_NE(s(QToolTip::text()).find("The orange " + count), std::string::npos) << s(QToolTip::text());
        QToolTip::hideText();
        QApplication::processEvents();
    }
}

// Every tooltip that tells a count, opened as the desktop opens it (a help event that the program's
// tooltip filter takes first) and left on screen while the count goes on: it tells the count of now, the
// same text the control gives at that point. The output key tells its own help and, over its dot, the
// dot's; the clear-solo key counts the soloed applications; the more-outputs key counts the speakers of
// a strip too narrow to show them all.
TEST_F(Outputs, ATooltipOpenedOverACountFollowsTheCountWhileShown) {
    // What the tooltip on screen reads, line breaks and markup aside.
    auto onScreen = [] {
        // The text on screen may carry markup and its own line breaks. The document drops the
        // markup and simplified() turns runs of white space into single spaces; the control's text
        // is put through simplified() as well, so the two can be compared.
        QTextDocument doc;
        doc.setHtml(QToolTip::text());
        return doc.toPlainText().simplified().toStdString();
    };
    auto openAt = [](QWidget* w, QPoint at) {
        // A help event carries the point in the widget's coordinates and on the screen.
        // sendEvent() runs the application's event filters before the widget, so the tool tip
        // takes the same way as on the desktop.
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        QApplication::processEvents();
    };
    context->setCompact(true);
    auto* strip = new ChannelStrip(*model, entry(kPlayer), host.get());
    strip->setAttribute(Qt::WA_DontShowOnScreen);
    strip->show();
    model->addOutput(kUSB, entry(kPlayer));
    settle(1.0);
    model->refresh();
    QApplication::processEvents();
    model->health().tick();
    ASSERT_FALSE(strip->outputList()->chips().empty());
    // Fetched only after the second output was added and the model refreshed, since the list may
    // replace its chips when the outputs change.
    OutputChip* key = strip->outputList()->chips().front();
    HealthDot* dot = key->healthDot();
    ClearSoloButton clear(*model, host.get());
    // Solos one application, so the clear-solo key starts by telling of 1 and can go on to 2 while
    // its tool tip is open.
    model->toggleSolo(entry(kPlayer), false);
    const auto aggregate = manager->liveRoutes().at(RouteManager::key(kPlayer, kSpeakers))->aggregateID();
    // Raises n more overloads and takes them all the way to the controls: settle() lets the route
    // count them, the tick reads the counters, and the events let an open tool tip change its
    // text.
    auto overloads = [&](int n) {
        server->raiseOverload(aggregate, n);
        settle(1.2);
        model->health().tick();
        QApplication::processEvents();
    };
    overloads(8);
    ASSERT_EQ(s(dot->badgeText()), "8");
    ASSERT_NE(strip->outputList()->moreChip(), nullptr) << "the narrow strip shows one speaker and a more key";

    struct Case {
        const char* name;
        // Functions and not plain pointers, because the more key may be built anew when an output
        // is added. Each one is looked up at the moment it is needed.
        std::function<QWidget*()> widget;
        // The dot's case sends the event to the output key at the dot's centre, not to the dot.
        // The key has to notice which part of it the pointer is over and give the dot's text
        // there.
        std::function<QPoint(QWidget*)> at;
        std::function<void()> countOn;
        std::function<std::string()> told;   // what the control tells at that point now
        std::string count;                   // a part of it that tells the new count
    };
    // The order matters, as the counts add up: 8 overloads and 3 more give 11 for the key, another
    // 2 give 13 for the dot. The solo count goes from 1 to 2 and the speakers from 2 to 3. Adding
    // the speaker comes last because it may replace the chips, and key and dot are no longer used
    // after it.
    const Case cases[] = {
        {"the output key", [&] { return static_cast<QWidget*>(key); }, [](QWidget* w) { return QPoint(12, w->height() / 2); },
         [&] { overloads(3); }, [&] { return s(key->toolTip()); }, "The orange 11 at its end"},
        {"its dot", [&] { return static_cast<QWidget*>(key); }, [&](QWidget*) { return dot->geometry().center(); },
         [&] { overloads(2); }, [&] { return s(dot->helpText()); }, "The orange 13 beside the lamp"},
        {"the clear-solo key", [&] { return static_cast<QWidget*>(&clear); }, [](QWidget* w) { return w->rect().center(); },
         [&] { model->toggleSolo(entry(kRadio), false); }, [&] { return s(clear.toolTip()); }, "2 apps are soloed"},
        {"the more-outputs key", [&] { return static_cast<QWidget*>(strip->outputList()->moreChip()); },
         [](QWidget* w) { return w->rect().center(); },
         [&] {
             model->addOutput(kPhones, entry(kPlayer));
             settle(0.5);
             model->refresh();
             QApplication::processEvents();
         },
         [&] { return s(strip->outputList()->moreChip()->toolTip()); }, "plays on 3 speakers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = c.widget();
        ASSERT_NE(w, nullptr);
        openAt(w, c.at(w));
        ASSERT_TRUE(QToolTip::isVisible());
        const std::string before = onScreen();
        EXPECT_EQ(before, QString::fromStdString(c.told()).simplified().toStdString()) << "the tooltip the control gives there";
        c.countOn();
        // Checked again after the count went on, because a tool tip that closed itself would leave
        // no text on screen to compare.
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_NE(onScreen(), before) << "the tooltip on screen kept the count it opened with";
        // The control is asked again for its present text. Together with the check for the
        // expected number this shows that the tool tip and the control agree, and that both have
        // the new count.
        EXPECT_EQ(onScreen(), QString::fromStdString(c.told()).simplified().toStdString());
        EXPECT_NE(onScreen().find(c.count), std::string::npos) << onScreen();
        QToolTip::hideText();
        QApplication::processEvents();
    }
    delete strip;
}

}  // namespace
}  // namespace quill::test
