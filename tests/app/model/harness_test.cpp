// The synthetic-strip harness as the model runs it: made-up rows, demo mode, meters and its settings.

#include "core/state/settings.h"
#include "tests/app/model/model_fixture.h"

#include <regex>

namespace quill::test {
namespace {

class Harness : public ModelFixture {
protected:
    // Replaces the whole list, with the program name first as in a real argv. Call it before the
    // model or the harness settings are made, since the arguments are read once.
    void launchWith(std::vector<std::string> extra) {
        arguments->args = {"quillotone"};
        arguments->args.insert(arguments->args.end(), extra.begin(), extra.end());
    }
};

TEST_F(Harness, TwelveStripsAreMadeUpRowsOnTheDefaultOutput) {
    launchWith({"-QuillPerfStrips", "12"});
    makeModel();
    model->refresh();
    // In this pattern each fourth strip is silent: of the indices 0 to 11 these are 3, 7 and 11,
    // which leaves nine playing.
    EXPECT_EQ(names(model->openApps()), (std::vector<std::string>{"Strip 003", "Strip 007", "Strip 011"}));
    ASSERT_EQ(model->playing().size(), 9u);
    EXPECT_EQ(model->playing()[0].identity.bundleID, "perf.quillotone.strip000");
    // Index 8 among the playing rows is strip 010, because strips 003 and 007 are skipped before
    // it.
    EXPECT_EQ(model->playing()[8].identity.name, "Strip 010");
    const AppEntry& row = model->playing()[0];
    ASSERT_TRUE(row.preference);
    EXPECT_EQ(row.preference->deviceUID, AppRoutePreference::systemDefaultUID);
    EXPECT_TRUE(row.isRouted && row.isRunning && row.isPlaying);
    EXPECT_TRUE(model->notRunning().empty());
    EXPECT_EQ(model->defaultOutputUID(), kSpeakers);
    // Silent strips count here too, so the default output carries all 12 rows and not just the
    // nine that play.
    EXPECT_EQ(model->apps(kSpeakers).size(), 12u);
    EXPECT_EQ(model->apps(kSpeakers).back().identity.name, "Strip 011");
    EXPECT_EQ(model->outputs().size(), 3u);
    EXPECT_EQ(model->summary(), "Perf harness: 12 made-up strips, nothing routed");
    // The paused sentence takes the place of the harness summary, so pausing is checked before the
    // harness.
    model->setPausedValue(true);
    EXPECT_EQ(model->summary(), "Paused. Every app plays where the system sends it.");
    model->setPausedValue(false);

    // A second refresh with nothing changed must not emit a signal, or the window would redraw for
    // nothing.
    emitted.clear();
    model->refresh();
    EXPECT_EQ(emitted.total(), 0);
    EXPECT_EQ(arguments->reads, 1);  // the arguments are read once

    // The meters animate from the formula, silent strips stay silent.
    StripMeterCell* loud = model->meters().cell(model->playing()[0]);
    // The first open row is strip 003, one of the silent ones.
    StripMeterCell* quiet = model->meters().cell(model->openApps()[0]);
    model->meters().start();
    loop.advance(1);
    EXPECT_GT(loud->reading().level(), 0.0f);
    EXPECT_EQ(quiet->reading(), StripReading::silent);
    model->meters().stop();
}

TEST_F(Harness, StripCountsBeyondTheLimitAreCappedAndBadOnesLeaveItOff) {
    struct Case { const char* value; size_t rows; };
    // Counts above 100 are cut to 100. Zero, negative numbers and text that is no number leave the
    // harness off.
    const Case cases[] = {{"250", 100}, {"0", 0}, {"-5", 0}, {"twelve", 0}};
    for (const auto& c : cases) {
        // Installing again drops the arguments remembered from the previous case. Without it, each
        // case would see the first value, 250.
        PerfHarness::install(arguments, temporaryFolder);
        launchWith({"-QuillPerfStrips", c.value});
        // The manager is started once and shared by the cases. Only the model is built anew, so
        // that it meets the new arguments.
        if (!manager) start();
        model = std::make_unique<AudioModel>(manager, services, preferences);
        model->refresh();
        const size_t rows = model->playing().size() + model->openApps().size();
        if (c.rows == 0) {
            EXPECT_FALSE(PerfHarness::isOn()) << c.value;
            // With the harness off, the rows are those of the fixture's world again, where Player
            // is the one playing.
            EXPECT_EQ(names(model->playing()), std::vector<std::string>{"Player"}) << c.value;
        } else {
            EXPECT_EQ(rows, c.rows) << c.value;
        }
    }
}

TEST_F(Harness, DemoShotsUseRealisticNamesOutputsAndTiles) {
    launchWith({"-QuillPerfStrips", "8", "-QuillDemoShots", "yes"});
    makeModel();
    model->refresh();
    // Six names are used in turn, Music, Podcasts, Browser, Video Call, Game and Notes, so strips
    // 6 and 7 are Music and Podcasts again. Strips 3 and 7 are silent and appear among the open
    // ones below.
    EXPECT_EQ(names(model->playing()),
              (std::vector<std::string>{"Music", "Podcasts", "Browser", "Game", "Notes", "Music"}));
    EXPECT_EQ(names(model->openApps()), (std::vector<std::string>{"Video Call", "Podcasts"}));
    std::vector<std::string> outputs;
    for (const auto& o : model->outputs()) outputs.push_back(o.id + "/" + o.symbol);
    EXPECT_EQ(outputs, (std::vector<std::string>{"demo-laptop/laptopcomputer", "demo-monitor/display",
                                                 "demo-headphones/headphones"}));
    EXPECT_EQ(model->defaultOutputUID(), "demo-laptop");
    AppIcon tile = model->playing()[0].identity.icon();
    EXPECT_EQ(tile.kind, AppIcon::Kind::demoTile);
    EXPECT_EQ(tile.symbol, "music.note");
    EXPECT_DOUBLE_EQ(tile.red, 0.93);
}

TEST_F(Harness, FreshTemporarySettingsRouteNothingAndDoNotHoldTheMacOutput) {
    launchWith({"-QuillPerfStrips", "4"});
    auto store = PerfHarness::settings();
    const std::string file = store->url().filename().string();
    // The name carries a UUID in upper case, in groups of 8, 4, 4, 4 and 12 hexadecimal digits.
    EXPECT_TRUE(std::regex_match(file, std::regex("quillotone-perf-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.json")))
        << file;
    EXPECT_EQ(store->url().parent_path(), folder);
    EXPECT_TRUE(store->file().routes.empty());
    EXPECT_FALSE(store->file().anchorOutput);
    // Each call makes a store with its own file, so two runs never share their settings.
    EXPECT_NE(PerfHarness::settings()->url(), store->url());
}

}  // namespace
}  // namespace quill::test
