// The player view on the real app model: it follows the playing list and the paused flag.
#include "app/visuals/player_view.h"
#include "tests/app/model/model_fixture.h"

namespace quill::test {
namespace {

class PlayerOnModel : public ModelFixture {};

TEST_F(PlayerOnModel, FollowsThePlayingListAndThePausedFlag) {
    makeModel();
    PlayerView view(*model, model->meters(), ThemeState::shared());
    view.setClock([] { return 1000.0; });
    EXPECT_EQ(view.inputs().caption, "Nothing is playing");
    EXPECT_FALSE(view.animating());

    AppEntry radio(AppIdentity("org.example.Radio", "Radio"), std::nullopt, true, true, false, {});
    AppEntry music(AppIdentity("org.example.Music", "Music"), std::nullopt, true, true, false, {});
    model->setPlaying({radio, music});
    // Neither has a meter reading: both count as 0, so the first is shown, and it animates.
    EXPECT_EQ(view.inputs().caption, "Now playing: Radio");
    EXPECT_EQ(view.skin()->level(), 0);
    EXPECT_TRUE(view.skin()->playing());
    EXPECT_TRUE(view.animating());

    model->setPausedValue(true);
    EXPECT_EQ(view.inputs().caption, "Now playing: Radio");
    EXPECT_FALSE(view.skin()->playing());
    EXPECT_FALSE(view.animating());

    model->setPausedValue(false);
    model->setPlaying({});
    EXPECT_EQ(view.inputs().caption, "Nothing is playing");
    EXPECT_EQ(view.skin()->title(), "No tape");
}

}  // namespace
}  // namespace quill::test
