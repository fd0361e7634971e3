// The set-up sheet on the model: what it offers for a query, the selection through the filter, the
// output picker, Return and Esc, and "Other App…" through an injected chooser.
#include "app/console/add_app_sheet.h"
#include "app/strips/search_field.h"
#include "tests/app/console/body_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace quill::test {
namespace {

class Sheet : public BodyFixture {
protected:
    void SetUp() override {
        BodyFixture::SetUp();
        for (auto [id, name] : {std::pair{"com.example.tunes", "Tunes"}, std::pair{"org.example.paint", "Paint"},
                                std::pair{"com.example.tuner", "Guitar Tuner"},
                                std::pair{"com.apple.audio.helper", "Audio Helper"}, std::pair{kPlayer, "Player"}}) {
            catalogue->add(id, name);
            catalogue->scanned.push_back("/apps/" + std::string(id) + ".desktop");
        }
        open({route(kPlayer, kSpeakers, "Speakers")});
        showHost();
        sheet = new AddAppSheet(*model, host.get());
        model->setShowingAdd(true);
        sheet->show();
        settle(0.1);  // the scan of installed applications
    }

    static std::vector<std::string> names(const std::vector<AppIdentity>& apps) {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.name);
        return out;
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < sheet->list()->count(); ++i) out.push_back(sheet->list()->item(i)->text().toStdString());
        return out;
    }
    void type(const QString& text) {
        QLineEdit* field = sheet->searchField()->field();
        field->clear();
        QTest::keyClicks(field, text);
    }
    void choose(const std::string& name) {
        for (int i = 0; i < sheet->list()->count(); ++i)
            if (sheet->list()->item(i)->text().toStdString() == name) {
                QListWidgetItem* item = sheet->list()->item(i);
                QTest::mouseClick(sheet->list()->viewport(), Qt::LeftButton, {},
                                  sheet->list()->visualItemRect(item).center());
                return;
            }
        ADD_FAILURE() << "no row " << name;
    }

    AddAppSheet* sheet = nullptr;
};

TEST_F(Sheet, ItOffersInstalledAppsNotYetSetUpAndNeverProtectedOnes) {
    EXPECT_EQ(sheet->size(), QSize(480, 580));
    EXPECT_FALSE(sheet->progress()->isVisible());
    struct Case { const char* query; std::vector<std::string> offered; };
    const Case cases[] = {
        {"", {"Guitar Tuner", "Paint", "Tunes"}},
        {"   ", {"Guitar Tuner", "Paint", "Tunes"}},
        {"TUNE", {"Guitar Tuner", "Tunes"}},
        {"helper", {}},
        {"player", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        type(QString::fromUtf8(c.query));
        std::vector<std::string> offered = names(sheet->results());
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered);
        std::vector<std::string> shown = rows();
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.offered);
    }
}

TEST_F(Sheet, ASelectionSurvivesTheFilterAndReturnSetsItUpOnTheChosenOutput) {
    ASSERT_GE(model->outputs().size(), 2u);
    EXPECT_EQ(sheet->outputPicker()->currentIndex(), 0) << "the first output is preselected";
    EXPECT_EQ(sheet->outputUID(), model->outputs()[0].id);
    EXPECT_FALSE(sheet->setUpKey()->isEnabled()) << "nothing chosen yet";

    choose("Tunes");
    EXPECT_EQ(sheet->selection(), "com.example.tunes");
    EXPECT_TRUE(sheet->setUpKey()->isEnabled());
    type(QStringLiteral("paint"));
    EXPECT_EQ(rows(), std::vector<std::string>{"Paint"});
    ASSERT_TRUE(sheet->chosenApp());
    EXPECT_EQ(sheet->chosenApp()->name, "Tunes") << "hidden by the filter, still chosen";
    EXPECT_TRUE(sheet->setUpKey()->isEnabled());

    sheet->outputPicker()->setCurrentIndex(1);
    const std::string second = model->outputs()[1].id;
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(saved("com.example.tunes"));
    EXPECT_EQ(saved("com.example.tunes")->deviceUID, second);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(model->showingAdd());
    EXPECT_EQ(model->undoState().undoName, "Set Up Tunes");
}

TEST_F(Sheet, EscChangesNothing) {
    choose("Paint");
    const int steps = model->undoState().undoCount;
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_FALSE(saved("org.example.paint"));
    EXPECT_EQ(model->undoState().undoCount, steps);
    EXPECT_FALSE(model->showingAdd());
}

TEST_F(Sheet, OtherAppSetsUpTheChosenFileAndIgnoresACancelOrAnUnreadableFile) {
    catalogue->bundles["/elsewhere/com.example.synth.desktop"] = BundleInfo{"com.example.synth", "Synth", {}, {}};
    std::vector<std::optional<std::string>> answers = {std::nullopt, std::string("/elsewhere/junk.desktop"),
                                                       std::string("/elsewhere/com.example.synth.desktop")};
    size_t asked = 0;
    sheet->setChooser([&](QWidget*) { return answers[asked++]; });
    sheet->outputPicker()->setCurrentIndex(1);
    for (int i = 0; i < 2; ++i) {
        click(sheet->otherAppKey());
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_FALSE(saved("com.example.synth"));
    }
    click(sheet->otherAppKey());
    EXPECT_EQ(asked, 3u);
    ASSERT_TRUE(saved("com.example.synth"));
    EXPECT_EQ(saved("com.example.synth")->deviceUID, model->outputs()[1].id);
    EXPECT_FALSE(sheet->isVisible());
}

}  // namespace
}  // namespace quill::test
