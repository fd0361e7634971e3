// The setup guide's four pages and the calibration sheet, each in a state worth looking at. Nothing
// here talks to an audio server: the states are set directly.
#include "tools/snapshots/snapshot.h"

#include "app/setup/calibration_sheet.h"
#include "app/setup/setup_guide_model.h"
#include "app/setup/setup_guide_view.h"
#include "platform/desktop/preference_store.h"

#include <memory>

namespace quill {

struct SetupGuidePreview {
    // Writes the model's fields directly, so none of the guide's own steps run and any combination
    // can be drawn. Call it before the view is built, as nothing here tells an existing view of
    // the change.
    static void set(SetupGuideModel& m, Onboarding::Step step, PermissionState permission, PermissionState chime) {
        m.step_ = step;
        m.permission_ = std::move(permission);
        m.chime_ = std::move(chime);
    }
};

struct CalibrationPreview {
    // Needs a sheet whose calibration model already exists, since cal_ is dereferenced without a
    // check.
    static void fill(CalibrationSheet& sheet) {
        sheet.loaded_ = true;
        auto& cal = *sheet.cal_;
        // One row for each state: measured, measuring, failed and idle. The failure text is long
        // on purpose of the layout, which has to find room for it beside the short rows.
        cal.rows_ = {
            {"speakers", "MacBook Pro Speakers", true, CalibrationModel::RowState::measured({0.0123, 0.0008, 6})},
            {"dac", "USB DAC", true, CalibrationModel::RowState::measuring()},
            {"hdmi", "LG UltraFine Display", true, CalibrationModel::RowState::failed("heard 2 of 6 clicks: move the Mac closer, turn the speaker up, or quiet the room")},
            {"phones", "AirPods Pro", false, CalibrationModel::RowState::idle()},
        };
        cal.running_ = true;
        cal.message_ = "Fewer than two speakers were measured: nothing to line up.";
        // Comes last: the fields were changed behind the sheet's back, so it has to build its rows
        // again from them.
        sheet.rebuild();
    }
};

namespace snapshots {
namespace {

class PreviewAudio final : public GuideAudio {
public:
    std::vector<OutputChoice> outputs() const override {
        return {OutputChoice("speakers", "MacBook Pro Speakers", "laptopcomputer"), OutputChoice("dac", "USB DAC", "hifispeaker")};
    }
    // Has to be one of the uids outputs() returns; "dac" is the second choice, not the first.
    std::optional<std::string> defaultOutputUID() const override { return std::string("dac"); }
    bool noticeNeedsPermission() const override { return false; }
    // This and the two actions below do nothing, so drawing a page can't open a settings window or
    // speak.
    void retry() override {}
    void openPrivacySettings() override {}
    void announce(const std::string&) override {}
};

// Only satisfies the sheet's constructor. What the picture shows comes from
// CalibrationPreview::fill, so empty answers are enough.
class NoAudio final : public CalibrationAudio {
public:
    std::set<std::string> speakersInUse() const override { return {}; }
    std::string applyCalibration(const std::map<std::string, int>&, const std::map<std::string, std::string>&) override {
        return {};
    }
};

// The guide's model and its stand-ins live as long as the page.
class GuidePage : public QWidget {
public:
    // The order matters: the model is made, put in its state, and only then given to the view,
    // which is not refreshed afterwards.
    GuidePage(Onboarding::Step step, PermissionState permission, PermissionState chime) {
        model_ = std::make_unique<SetupGuideModel>(audio_, store_);
        SetupGuidePreview::set(*model_, step, std::move(permission), std::move(chime));
        auto* view = new SetupGuideView(*model_, this);
        view->move(0, 0);
    }

private:
    PreviewAudio audio_;
    // One store for each page, so nothing the guide saves reaches the next page or look.
    desktop::MemoryPreferenceStore store_;
    // Declared after the audio and the store it is built on, so it is constructed after them and
    // destroyed before them.
    std::unique_ptr<SetupGuideModel> model_;
};

const bool registered = [] {
    using Step = Onboarding::Step;
    // The view is placed by hand without a layout, so the page takes the view's own dimensions;
    // another size would crop it or leave a bare edge.
    const QSize size(SetupGuideView::pageWidth, SetupGuideView::pageHeight);
    Register(Page{"setup-welcome", size, [] { return new GuidePage(Step::welcome, {}, {}); }});
    Register(Page{"setup-permission", size,
                  [] { return new GuidePage(Step::permission, PermissionState::waiting(), {}); }});
    Register(Page{"setup-permission-granted", size,
                  [] { return new GuidePage(Step::permission, PermissionState::granted(), {}); }});
    Register(Page{"setup-test-chime", size,
                  [] { return new GuidePage(Step::testTone, PermissionState::granted(), PermissionState::granted()); }});
    Register(Page{"setup-done", size, [] { return new GuidePage(Step::done, PermissionState::granted(), {}); }});
    // The width follows the sheet's own constant, while the height of 470 is chosen here and has
    // to be raised by hand if the rows outgrow it.
    Register(Page{"calibration-sheet", QSize(CalibrationSheet::sheetWidth, 470), [] {
                      auto* sheet = new CalibrationSheet(std::make_unique<NoAudio>());
                      CalibrationPreview::fill(*sheet);
                      return static_cast<QWidget*>(sheet);
                  }});
    return true;
}();

}  // namespace
}  // namespace snapshots
}  // namespace quill
