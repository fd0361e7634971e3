// The channel strip on the model: its geometry against the layout formulas, the typed readout, the
// controls on the simulated world (what the devices' recorders hear), the connect sweep under virtual
// time, and which views a meter tick redraws.
#include "app/kit/controls.h"
#include "app/strips/channel_strip.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/strip_keys.h"
#include "app/strips/strip_meters.h"
#include "app/strips/strip_colours.h"
#include "app/strips/strip_menu.h"
#include "app/strips/vu_meter.h"
#include "app/model/meter_store.h"
#include "platform/desktop/reduce_motion.h"
#include "tests/app/kit/widget_events.h"
#include "tests/app/strips/strip_fixture.h"

#include <QAccessible>
#include <QBackingStore>
#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <map>

namespace quill::test {
namespace {

// A row with n outputs (none: not set up).
AppEntry withOutputs(int n, bool routed = true) {
    // Returns before routed is read: a row without a preference is unrouted whatever the caller
    // passes.
    if (n == 0) return AppEntry(AppIdentity("org.example.Many", "Many"), std::nullopt, true, true, false, {});
    AppRoutePreference pref("org.example.Many", "Many", "dev-0", "Device 0", 1.0f);
    if (n > 1) {
        std::vector<RouteOutput> extra;
        // The preference itself holds the first device, so the extras start at 1. For n = 3 that
        // is dev-0 in the preference with dev-1 and dev-2 as extras; for n = 1 extraOutputs stays
        // unset.
        for (int i = 1; i < n; ++i) {
            RouteOutput o;
            o.uid = "dev-" + std::to_string(i);
            o.name = "Device " + std::to_string(i);
            extra.push_back(o);
        }
        pref.extraOutputs = extra;
    }
    return AppEntry(AppIdentity("org.example.Many", "Many"), pref, true, true, routed, {});
}

class Strip : public StripFixture {
protected:
    // The strip becomes a child of the host and is shown without reaching the screen, so it is
    // laid out and takes events. Callers keep it in a unique_ptr, which deletes it before TearDown
    // deletes the host.
    ChannelStrip* make(const AppEntry& e) {
        auto* strip = new ChannelStrip(*model, e, host.get());
        strip->setAttribute(Qt::WA_DontShowOnScreen);
        strip->show();
        return strip;
    }
    // The lowest edge of anything the strip lays out.
    // The centre of the bottom key row: the colour key's face.
    static double bottomRowCentre(const ChannelStrip& s) {
        const QMargins m = StripKey::shadowMargins();
        // The widget's geometry includes room for the key's shadow, which must come off first:
        // margins of 2 above and 6 below would put the centre 2 too low. QRectF keeps the half
        // pixels that an integer centre would lose.
        return QRectF(s.colourKey()->geometry()).marginsRemoved(QMarginsF(m)).center().y();
    }
};

TEST_F(Strip, BuiltStripFillsExactlyTheLayoutHeight) {
    for (double factor : {1.0, 1.5}) {
        for (bool narrow : {false, true}) {
            // Metrics and width are set on the context before the strip is made, so it is built
            // with them. The loops cover two factors, two widths and 0 to 4 outputs, 20 strips in
            // all.
            context->setMetrics(ConsoleMetrics::withFactor(factor));
            context->setCompact(narrow);
            for (int n = 0; n <= 4; ++n) {
                std::unique_ptr<ChannelStrip> strip(make(withOutputs(n)));
                const StripLayout layout(ConsoleMetrics::withFactor(factor), narrow);
                // The expected height comes from the layout formulas with the fader at its
                // shortest. At exactly this height the strip must have nothing left over and
                // nothing squeezed, which the checks below test from both ends.
                const double h = layout.height(n, layout.faderMin());
                strip->resize(int(layout.width()), int(h));
                const std::string where = "factor " + std::to_string(factor) + (narrow ? " narrow " : " wide ") +
                                          std::to_string(n) + " outputs";
                EXPECT_EQ(strip->heightFor(layout.faderMin()), h) << where;
                EXPECT_EQ(strip->faderHeight(), layout.faderMin()) << where;
                EXPECT_EQ(strip->outputBlock()->height(), layout.outputsHeight(n)) << where;
                // Counting up from the bottom edge there is the inset, then half a key row to its
                // centre. The tolerance of half a pixel covers rounding to whole widget
                // coordinates.
                EXPECT_NEAR(bottomRowCentre(*strip), h - layout.inset() - layout.keyRowHeight() / 2, 0.5) << where;
                if (!narrow) {
                    // QRect::bottom() is the last row inside the rectangle, one less than top plus
                    // height, so 1 is added to get the edge. The check is for wide strips alone.
                    EXPECT_EQ(strip->fader()->geometry().bottom() + 1, h - layout.inset()) << where;
                }
                EXPECT_EQ(strip->meter()->height(), strip->fader()->height()) << where;
                // The qualified call asks for the widget's actual width, even if the meter class
                // has a width of its own that would hide it.
                EXPECT_EQ(strip->meter()->QWidget::width(), layout.m.pt(16)) << where;
                // Taller strips lengthen the fader up to the longest.
                strip->resize(int(layout.width()), int(h + 40));
                // All 40 extra units must go to the fader. With 1000 extra it stops at faderMax,
                // and the rest of the height is not given to it.
                EXPECT_EQ(strip->faderHeight(), layout.faderMin() + 40) << where;
                strip->resize(int(layout.width()), int(h + 1000));
                EXPECT_EQ(strip->faderHeight(), layout.faderMax()) << where;
            }
        }
    }
}

TEST_F(Strip, TypedLevelsGoThroughTheReadout) {
    std::unique_ptr<ChannelStrip> strip(make(entry(kPlayer)));
    strip->show();
    struct Case {
        const char* typed;
        double gain;
        const char* shown;
    };
    // Levels are held to the scale's ends: +20 becomes +12 dB, a gain of about 3.98, and -75 dB
    // becomes silence instead of about 0.00018, a difference the 1e-4 tolerance can still tell.
    // The -6 is typed with the Unicode minus sign and must read like the ASCII one, a gain of
    // about 0.5.
    const Case cases[] = {
        {"off", 0, "-∞ dB"},      {"mute", 0, "-∞ dB"}, {"u", 1, "0 dB"},  {"unity", 1, "0 dB"},
        {"+20", std::pow(10.0, 12.0 / 20), "+12 dB"},   {"−6", std::pow(10.0, -6.0 / 20), "-6 dB"},
        {"-75 dB", 0, "-∞ dB"},
    };
    for (const Case& c : cases) {
        strip->fader()->setFocus();
        QTest::keyClick(strip->fader(), Qt::Key_Return);  // the fader asks for the typed field
        ASSERT_TRUE(strip->typingVolume()) << c.typed;
        QLineEdit* field = strip->readout()->field();
        field->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_FALSE(strip->typingVolume()) << c.typed;
        EXPECT_NEAR(strip->volume(), c.gain, 1e-4) << c.typed;
        EXPECT_NEAR(saved(kPlayer)->volume, c.gain, 1e-4) << c.typed;
        EXPECT_EQ(strip->readoutText().toStdString(), c.shown) << c.typed;
    }

    // Text no level can be read from keeps the field open and sends nothing.
    const int steps = model->undoState().undoCount;
    const double before = saved(kPlayer)->volume;
    QTest::mouseDClick(strip->readout(), Qt::LeftButton);
    ASSERT_TRUE(strip->typingVolume());
    // A C-style number parser would accept nan and 1e40, so both need a refusal of their own. The
    // field stays open after each refusal, which is why one double click serves the whole list.
    for (const char* typed : {"loud", "nan", "1e40", "", "+"}) {
        strip->readout()->field()->setText(QString::fromUtf8(typed));
        QTest::keyClick(strip->readout()->field(), Qt::Key_Return);
        EXPECT_TRUE(strip->typingVolume()) << typed;
    }
    EXPECT_EQ(model->undoState().undoCount, steps);
    // Compared exactly, without a tolerance, because a refused text must not have written the
    // volume at all.
    EXPECT_EQ(saved(kPlayer)->volume, before);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(strip->readout())->state().invisible) << "open: read out";
    QTest::keyClick(strip->readout()->field(), Qt::Key_Escape);
    EXPECT_FALSE(strip->typingVolume());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(strip->readout())->state().invisible) << "closed: skipped";
}

TEST_F(Strip, ReadoutTextsAndTheLinkedSentence) {
    AppEntry quiet = entry(kPlayer);
    // A gain of 0.0005 is about -66 dB, not zero, and still reads as -∞. Only this copy of the
    // entry is changed; the model keeps the player's own volume.
    quiet.preference->volume = 0.0005f;
    std::unique_ptr<ChannelStrip> strip(make(quiet));
    EXPECT_EQ(strip->readoutText(), "-∞ dB");
    EXPECT_EQ(strip->accessibleLabel(), "Player");
    EXPECT_EQ(strip->readoutHelp().indexOf("Linked"), -1);
    EXPECT_TRUE(strip->linkKey()->isHidden());

    model->setStripColour(StripColour::violet, entry(kPlayer));
    model->setLink(2, entry(kPlayer));
    // The strip was made before the colour and link were set and gets no new entry from the test,
    // so the sentence shows that it follows the model by itself.
    EXPECT_TRUE(strip->readoutHelp().endsWith(". Linked (Link 2): its partners move with it; hold Ctrl to move this one alone"));
    EXPECT_EQ(strip->accessibleLabel(), "Player, Violet, Link 2");
    EXPECT_FALSE(strip->linkKey()->isHidden());
    EXPECT_FALSE(strip->colourCap()->isHidden());
}

TEST_F(Strip, FaderDragLowersTheApplicationInOneUndoStep) {
    std::unique_ptr<ChannelStrip> strip(make(entry(kPlayer)));
    strip->show();
    const float before = playerLevel();
    ASSERT_GT(before, 0.05f);
    LongFader* fader = strip->fader();
    const QRectF track = fader->trackRect();
    // Finds the middle of the cap as it stands at unity: the track's top, plus the cap's offset
    // for that gain, plus half the cap's height. Pressing elsewhere would miss the cap and test
    // something other than a drag.
    const QPointF cap(track.center().x(), track.top() + FaderTrackLaw::capTop(LongFaderLaw::unity, fader->height(), fader->metrics()) +
                                              FaderTrackLaw::capHeight(fader->metrics()) / 2);
    drag(fader, cap, {QPointF(0, 10), QPointF(0, 20), QPointF(0, 30)});
    settle();
    EXPECT_LT(strip->volume(), 0.7);
    EXPECT_NEAR(saved(kPlayer)->volume, strip->volume(), 1e-6);
    // Two bounds on purpose: the player must be clearly quieter than before, yet still heard, so a
    // drag that simply silenced it would fail the next line.
    EXPECT_LT(playerLevel(), before * 0.8f);
    EXPECT_GT(playerLevel(), 0.001f);
    EXPECT_EQ(model->undoState().undoName, "Player Fader");
    EXPECT_EQ(model->undoState().undoCount, 1) << "the drag's stream of changes is one step";
    EXPECT_EQ(strip->readoutText().toStdString(), FaderScaleLaw::readout(strip->volume(), LongFaderLaw::step(strip->faderHeight(), ConsoleMetrics::base)));
}

TEST_F(Strip, MuteAndExclusiveSoloOnTheWorld) {
    std::unique_ptr<ChannelStrip> player(make(entry(kPlayer)));
    std::unique_ptr<ChannelStrip> radio(make(entry(kRadio)));
    radio->move(200, 0);
    click(player->muteKey());
    settle();
    // Mute is judged by the recorded tone and not by the key's state, and the radio is checked
    // along with it to show that muting one application leaves the other playing.
    EXPECT_LT(playerLevel(), 0.001f);
    EXPECT_GT(radioLevel(), 0.05f);
    click(player->muteKey());
    settle();
    ASSERT_GT(playerLevel(), 0.05f);

    // Alt-click on the radio's S: the radio alone; the player goes silent.
    click(radio->soloKey(), Qt::AltModifier);
    settle();
    EXPECT_EQ(model->solo().soloed, (std::set<std::string>{kRadio}));
    EXPECT_LT(playerLevel(), 0.001f);
    EXPECT_GT(radioLevel(), 0.05f);
    EXPECT_TRUE(player->soloKey()->silenced());
    // Again on the only soloed strip: solo is cleared.
    click(radio->soloKey(), Qt::AltModifier);
    settle();
    EXPECT_TRUE(model->solo().soloed.empty());
    EXPECT_GT(playerLevel(), 0.05f);
    EXPECT_FALSE(player->soloKey()->silenced());
    // The two steps are the player's mute and unmute; the two Alt-clicks added none.
    EXPECT_EQ(model->undoState().undoCount, 2) << "solo is no undo step";
}

TEST_F(Strip, ClipLampsClearTheirOwnSide) {
    // The harness's made-up strips run hot enough to latch the clip lamps.
    MeterStore meters(manager, 9);  // every eighth one peaks just under full scale
    const AppEntry first(AppIdentity("perf.quillotone.strip000", "Strip 0"), std::nullopt, true, true, true, {});
    const AppEntry second(AppIdentity("perf.quillotone.strip008", "Strip 8"), std::nullopt, true, true, true, {});
    StripMeter one(meters, meters.cell(first), first, 130, host.get());
    StripMeter two(meters, meters.cell(second), second, 130, host.get());
    two.move(100, 0);
    MasterMeter master(meters, 120, host.get());
    master.setGeometry(0, 300, 400, 120);
    for (QWidget* w : {static_cast<QWidget*>(&one), static_cast<QWidget*>(&two), static_cast<QWidget*>(&master)}) w->show();
    auto clipped = [&](const AppEntry& e) { return meters.cell(e)->reading().glow.clipped; };
    // Ticks until both strips and both master sides have latched, at most 2000 times 0.05 s, or
    // 100 s of virtual time. The limit keeps a lamp that never latches from hanging the test; the
    // ASSERTs after the loop then report it.
    for (int i = 0; i < 2000 && !(clipped(first) && clipped(second) && meters.master().glowLeft.clipped &&
                                  meters.master().glowRight.clipped); ++i) {
        loop.advance(0.05);
        meters.tick();
    }
    ASSERT_TRUE(clipped(first));
    ASSERT_TRUE(clipped(second));
    // isVisibleTo asks whether the lamp would show if the host did, so the answer does not depend
    // on the host's own state.
    ASSERT_TRUE(one.redZone()->clipLamp()->isVisibleTo(host.get()));

    click(one.redZone()->clipLamp());
    EXPECT_FALSE(clipped(first));
    EXPECT_TRUE(clipped(second)) << "only its own strip";
    EXPECT_FALSE(one.redZone()->clipLamp()->isVisibleTo(host.get()));
    EXPECT_TRUE(two.redZone()->clipLamp()->isVisibleTo(host.get()));

    ASSERT_TRUE(master.redZone(1)->clipLamp()->isVisibleTo(host.get()));
    // The right lamp is clicked, and afterwards the left one is checked too, since the master's
    // two lamps share one clear.
    click(master.redZone(1)->clipLamp());
    EXPECT_FALSE(meters.master().glowLeft.clipped) << "either lamp clears both sides";
    EXPECT_FALSE(meters.master().glowRight.clipped);
    EXPECT_FALSE(master.redZone(0)->clipLamp()->isVisibleTo(host.get()));
    EXPECT_EQ(master.toolTip(), MasterMeter::help);
    EXPECT_EQ(master.dial(0)->caption(), "L");
}

class Celebration : public Strip {
protected:
    void TearDown() override {
        // The override is static and would carry over into later tests. Resetting it here, not at
        // the end of the test body, also covers a test that an ASSERT ends early.
        desktop::ReduceMotion::setForTesting(false);
        Strip::TearDown();
    }
};

TEST_F(Celebration, TriggersAndTheirTable) {
    AppEntry unrouted = withOutputs(1, false);
    AppEntry routed = withOutputs(1, true);
    AppEntry onDefault = routed;
    onDefault.preference->deviceUID = AppRoutePreference::systemDefaultUID;
    AppEntry defaultAdded = routed;
    RouteOutput def;
    def.uid = AppRoutePreference::systemDefaultUID;
    def.name = "System Default";
    defaultAdded.preference->extraOutputs = std::vector<RouteOutput>{def};
    AppEntry speakerAdded = withOutputs(2, true);
    AppEntry replaced = routed;
    replaced.preference->deviceUID = "dev-9";

    struct Case {
        const char* what;
        AppEntry from, to;
        bool paused, reduceMotion, sweeps;
    };
    // A sweep starts when a row becomes routed or gains a real speaker, unless the model is paused
    // or motion is reduced. The system default does not count as a speaker. Replacing dev-0 by
    // dev-9 does count, although the number of outputs stays at one.
    const Case cases[] = {
        {"routed", unrouted, routed, false, false, true},
        {"a real speaker added", routed, speakerAdded, false, false, true},
        {"one speaker replaced by another", routed, replaced, false, false, true},
        {"only the system default added", routed, defaultAdded, false, false, false},
        {"moved to the system default", routed, onDefault, false, false, false},
        {"routed while paused", unrouted, routed, true, false, false},
        {"routed under reduce motion", unrouted, routed, false, true, false},
        {"nothing changed", routed, routed, false, false, false},
    };
    for (const Case& c : cases) {
        model->setPaused(c.paused);
        desktop::ReduceMotion::setForTesting(c.reduceMotion);
        // Each case gets a new strip, because a sweep still running from the case before would
        // keep the next one from starting.
        std::unique_ptr<ChannelStrip> strip(make(c.from));
        strip->setEntry(c.to);
        EXPECT_EQ(strip->sweeping(), c.sweeps) << c.what;
        EXPECT_EQ(strip->popped(), c.sweeps) << c.what;
        strip.reset();
        // Runs off whatever the deleted strip had scheduled, so no late step falls into the next
        // case.
        loop.advance(2);
    }
}

TEST_F(Celebration, StepsOnTheMainQueue) {
    std::unique_ptr<ChannelStrip> strip(make(withOutputs(1, false)));
    strip->setEntry(withOutputs(1, true));
    ASSERT_TRUE(strip->sweeping());
    EXPECT_EQ(strip->sweepProgress(), 0);
    loop.advance(0.05);  // the next turn starts the band moving
    EXPECT_TRUE(strip->scribble()->strip()->inputs().pop);
    EXPECT_GT(strip->scribble()->strip()->iconScale(), 1.05) << "the icon springs up";
    // The clock is now at 0.05 + 0.26 = 0.31 s: the pop has ended while the sweep goes on, so the
    // two have separate lengths.
    loop.advance(0.26);
    EXPECT_FALSE(strip->popped());
    EXPECT_FALSE(strip->scribble()->strip()->inputs().pop);
    EXPECT_GT(strip->sweepProgress(), 0.3);
    EXPECT_TRUE(strip->sweeping());

    // A second event 0.5 s after the first changes nothing; one 1.0 s after it starts again.
    strip->setEntry(withOutputs(1, false));
    // 0.31 + 0.19 makes 0.5 s. The row went back to unrouted just before, so routing it again is a
    // real trigger, refused only because the sweep is running. A restart would show as popped()
    // turning true again.
    loop.advance(0.19);
    strip->setEntry(withOutputs(1, true));
    EXPECT_FALSE(strip->popped()) << "a running sweep is never restarted";
    // Reaches 1.0 s after the first trigger. The sweep ends on its first schedule, which also
    // shows that the refused trigger did not lengthen it.
    loop.advance(0.5);
    EXPECT_FALSE(strip->sweeping());
    strip->setEntry(withOutputs(1, false));
    strip->setEntry(withOutputs(1, true));
    EXPECT_TRUE(strip->sweeping());
    EXPECT_TRUE(strip->popped());

    loop.advance(2);
    EXPECT_NEAR(strip->scribble()->strip()->iconScale(), 1.0, 0.005) << "and settles back";

    strip->setEntry(withOutputs(1, false));
    strip->setEntry(withOutputs(1, true));
    ASSERT_TRUE(strip->sweeping());
    // A strip gone before its steps run: they find nothing to do.
    strip.reset();
    loop.advance(2);
}

TEST_F(Strip, MeterTickRedrawsOnlyThatStripsMeter) {
    std::unique_ptr<ChannelStrip> player(make(entry(kPlayer)));
    std::unique_ptr<ChannelStrip> radio(make(entry(kRadio)));
    radio->move(200, 0);
    // Gets the first paints done before the filter is installed; otherwise they would count as
    // caused by the tick.
    QApplication::processEvents();
    struct Paints : QObject {
        std::map<QObject*, QRegion> regions;
        bool eventFilter(QObject* o, QEvent* e) override {
            // Gathers the painted area for each widget and returns false, so the widgets still
            // paint. Looking up one that was never painted creates an empty region, so the checks
            // below need no test for a missing key.
            if (e->type() == QEvent::Paint) regions[o] += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } paints;
    QWidget* watched[] = {player.get(), radio.get(), player->meter(), radio->meter(), player->scribble()->strip(),
                          radio->scribble()->strip(), player->fader(), radio->fader(), player->muteKey()};
    for (QWidget* w : watched) w->installEventFilter(&paints);
    const int radioBuilds = radio->scribble()->strip()->builds();

    StripMeterCell* cell = model->meters().cell(entry(kPlayer));
    // Starts from the current reading and changes only the levels, so the glow stays as it was and
    // any repaint comes from the new level.
    StripReading reading = cell->reading();
    reading.left = reading.right = 0.5f;
    cell->setReading(reading);
    // At once, or with the next frame of needles still moving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions[player->meter()].isEmpty(); }, 5000));
    // The scribble strip takes the new level but draws neither it nor the glow: it is not drawn again.
    EXPECT_FLOAT_EQ(player->scribble()->strip()->inputs().level, 0.5f);
    EXPECT_TRUE(paints.regions[player->scribble()->strip()].isEmpty());
    // The panel shows through only under the meter and its glow; nothing else of the strip is drawn again.
    const QRegion allowed = QRegion(player->meter()->geometry()) + player->scribble()->geometry() +
                            player->meter()->redZone()->geometry();
    // Takes the permitted area away from what the strip repainted; anything left over is a part of
    // the panel that the tick had no reason to draw.
    EXPECT_TRUE((paints.regions[player.get()] - allowed).isEmpty());
    EXPECT_TRUE(paints.regions[player->fader()].isEmpty());
    EXPECT_TRUE(paints.regions[player->muteKey()].isEmpty());
    EXPECT_TRUE(paints.regions[radio.get()].isEmpty());
    EXPECT_TRUE(paints.regions[radio->meter()].isEmpty());
    EXPECT_TRUE(paints.regions[radio->scribble()->strip()].isEmpty());
    // Beyond not being painted, the radio's scribble strip must not even have been rebuilt, work
    // that the paint regions alone would not reveal.
    EXPECT_EQ(radio->scribble()->strip()->builds(), radioBuilds);
}

TEST_F(Strip, MeterTicksLeaveOnScreenWhatAFreshPaintDraws) {
    // Ticks repaint parts of the window: meters, glows, lamps and the panel under them. Whatever they
    // skip or clip, the window must end up as a fresh paint of the whole draws it.
    QWidget window;
    // Uses a window of its own because the fixture's host is kept off the screen, while this test
    // needs an exposed window and its backing store. The window is on the stack and deletes the
    // strips and their context as its children.
    window.resize(420, 900);
    auto* strips = new QWidget(&window);
    strips->resize(window.size());
    new StripContext(strips);
    auto* player = new ChannelStrip(*model, entry(kPlayer), strips);
    auto* radio = new ChannelStrip(*model, entry(kRadio), strips);
    radio->move(200, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    StripMeterCell* cells[] = {model->meters().cell(entry(kPlayer)), model->meters().cell(entry(kRadio))};
    struct Tick { float player, radio; double at; };
    // The levels rise and fall so that glows and needles both grow and shrink. The player's 0.98
    // latches its clip lamp, still lit after the fall to 0; the radio peaks at 0.9 and must stay
    // unlatched. The times go straight to the glow and do not move the virtual clock.
    const Tick ticks[] = {{0.2f, 0.05f, 1.0}, {0.8f, 0.3f, 1.05}, {0.98f, 0.75f, 1.1}, {0.5f, 0.2f, 1.2},
                          {0.3f, 0.1f, 1.35}, {0.2f, 0.9f, 1.45}, {0.1f, 0.4f, 1.7}, {0.0f, 0.0f, 2.5}};
    MeterGlow glows[2];
    for (const Tick& t : ticks) {
        const float levels[] = {t.player, t.radio};
        for (int i = 0; i < 2; ++i) {
            // One glow per strip is kept across all ticks, since its fading and its clip latch
            // depend on the earlier levels. The right channel gets 0.7 of the left, so the two
            // sides draw differently.
            glows[i].update(levels[i], t.at);
            cells[i]->setReading(StripReading{levels[i], levels[i] * 0.7f, glows[i]});
        }
        QApplication::processEvents();
        // The cast works only where the window is drawn into an image in memory. On a platform
        // with another kind of backing store it gives null, and the next line stops the test.
        auto* shown = dynamic_cast<QImage*>(window.backingStore()->paintDevice());
        ASSERT_NE(shown, nullptr);
        // grab() paints the whole window anew into a separate picture, while the backing store
        // holds what the partial repaints left. Both are brought to the same format, so that the
        // comparison is of pixels alone.
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage now = shown->copy(window.rect()).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(now.size(), fresh.size());
        EXPECT_TRUE(now == fresh) << "after the tick at " << t.at;
    }
    EXPECT_TRUE(player->meter()->redZone()->glow().clipped);
    EXPECT_TRUE(radio->meter()->redZone()->clipLamp()->isHidden());
}

TEST_F(Strip, ModelMirrorsAndTheLitPanel) {
    std::unique_ptr<ChannelStrip> strip(make(entry(kPlayer)));
    EXPECT_TRUE(strip->lit());
    model->setVolume(0.5, entry(kPlayer));
    model->setBass(4.0f, entry(kPlayer));
    // The changes are made on the model and the strip is never handed a new entry, so the values
    // below show that it follows the model, down to its fader and bass slider.
    model->refresh();
    EXPECT_NEAR(strip->volume(), 0.5, 1e-6);
    EXPECT_NEAR(strip->fader()->gain(), 0.5, 1e-6);
    EXPECT_NEAR(strip->bass(), 4.0f, 1e-4);
    EXPECT_NEAR(strip->bassSlider()->value(), 4.0f, 1e-4);
    model->setPaused(true);
    EXPECT_FALSE(strip->lit()) << "routed and playing, but paused";
    model->setPaused(false);
    settle();
    EXPECT_TRUE(strip->lit());

    click(strip->eqKey());
    // Stops here if the key opened nothing, as the next line dereferences the result.
    ASSERT_TRUE(model->equalizerFor());
    EXPECT_EQ(model->equalizerFor()->id(), entry(kPlayer).id());
    EXPECT_EQ(strip->eqKey()->accessibleLabel(), "Equalizer for Player");
    EXPECT_EQ(strip->eqKey()->toolTip(), QString::fromStdString(entry(kPlayer).equalizerTitle()) +
                                              ": 25-band equalizer with live meters, one per output, and presets for Player");
}

}  // namespace
}  // namespace quill::test
