// The set-up sheet on the model: what it offers for a query, the selection through the filter, the
// output picker, Return and Esc, and "Other App…" through an injected chooser.
#include "app/console/add_app_sheet.h"
#include "app/strips/search_field.h"
#include "tests/app/console/body_fixture.h"
#include "app/kit/app_icon_pictures.h"
#include "app/services/desktop_stand_ins.h"
#include "app/services/xdg_application_catalogue.h"
#include "tests/support/watchdog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quill::test {
namespace {

namespace fs = std::filesystem;

// Drives the set-up sheet through its own widgets against a real model. SetUp fills the catalogue
// first, then opens the model with Player already routed, and only then shows the sheet, because
// the sheet reads the installed applications once it is on screen. type() and choose() feed it key
// and mouse events; results() and the list rows tell what it offers, and saved() tells what
// reached the model. HostileApps repeats the start with .desktop files on disk in place of the
// filled-in catalogue. The sheet is a child of the host window, so the raw pointer needs no
// delete.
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
    // Clears the field first, so a query replaces the last one and an empty query leaves the field
    // blank, where keyClicks has nothing to send.
    void type(const QString& text) {
        QLineEdit* field = sheet->searchField()->field();
        field->clear();
        QTest::keyClicks(field, text);
    }
    // Selects as a user does: the click goes to the viewport, which receives a list's mouse events
    // and shares its coordinates with visualItemRect(). A missing row records a failure but does
    // not end the test.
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
    // Player is left out because it has a route already, Audio Helper because it is protected;
    // "player" and "helper" match their names and still offer nothing. Blanks count as no query,
    // and "TUNE" finds both Tunes and Guitar Tuner, so case is ignored and a match may begin
    // inside the name.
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
        // Both lists are sorted before comparing, so this test fixes which applications are
        // offered, not their order.
        std::sort(offered.begin(), offered.end());
        EXPECT_EQ(offered, c.offered);
        std::vector<std::string> shown = rows();
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.offered);
    }
}

TEST_F(Sheet, ASelectionSurvivesTheFilterAndReturnSetsItUpOnTheChosenOutput) {
    // Guards the index 1 used further down; without a second output the test could not tell a
    // chosen output from the preselected one.
    ASSERT_GE(model->outputs().size(), 2u);
    EXPECT_EQ(sheet->outputPicker()->currentIndex(), 0) << "the first output is preselected";
    EXPECT_EQ(sheet->outputUID(), model->outputs()[0].id);
    EXPECT_FALSE(sheet->setUpKey()->isEnabled()) << "nothing chosen yet";

    choose("Tunes");
    EXPECT_EQ(sheet->selection(), "com.example.tunes");
    EXPECT_TRUE(sheet->setUpKey()->isEnabled());
    type(QStringLiteral("paint"));
    EXPECT_EQ(rows(), std::vector<std::string>{"Paint"});
    // The selection is held apart from the list's rows: with "paint" typed, Tunes has no row left,
    // yet it is what Return will set up.
    ASSERT_TRUE(sheet->chosenApp());
    EXPECT_EQ(sheet->chosenApp()->name, "Tunes") << "hidden by the filter, still chosen";
    EXPECT_TRUE(sheet->setUpKey()->isEnabled());

    sheet->outputPicker()->setCurrentIndex(1);
    const std::string second = model->outputs()[1].id;
    // Sent to the sheet itself, not to a key, so this covers Return as the sheet's shortcut for
    // setting up.
    QTest::keyClick(sheet, Qt::Key_Return);
    ASSERT_TRUE(saved("com.example.tunes"));
    EXPECT_EQ(saved("com.example.tunes")->deviceUID, second);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(model->showingAdd());
    // The set-up is an undo step of its own, named after the application.
    EXPECT_EQ(model->undoState().undoName, "Set Up Tunes");
}

TEST_F(Sheet, EscChangesNothing) {
    choose("Paint");
    // Counted after the choice and before Esc, so a step added by closing the sheet would show as
    // a difference.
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
    // One answer per click, in order: a cancelled chooser, a file the catalogue has no entry for,
    // then the one entered above. The chooser indexes this list without a check, so another click
    // on the key needs another answer here.
    std::vector<std::optional<std::string>> answers = {std::nullopt, std::string("/elsewhere/junk.desktop"),
                                                       std::string("/elsewhere/com.example.synth.desktop")};
    size_t asked = 0;
    sheet->setChooser([&](QWidget*) { return answers[asked++]; });
    // Picked before the two attempts that come to nothing; the last check then also shows that
    // they left the picker where it was.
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

// .desktop files someone handed the user, read by the desktop's own catalogue: icons that are a named
// pipe, a link to /dev/zero, a folder, a huge or a binary file, or a relative path cost the generic icon
// and block nothing; a name that looks like markup is shown as its characters; a real icon file arrives.
class HostileApps : public BodyFixture {
protected:
    void SetUp() override {
        BodyFixture::SetUp();
        const fs::path apps = folder / "applications", icons = folder / "icons";
        fs::create_directories(apps);
        // Creates the icons folder on the way, so it has to come before the files below. The .png
        // ending makes the folder look like a picture by name.
        fs::create_directories(icons / "a folder.png");
        // Opening a pipe for reading waits until someone writes to it, and nobody does here, so a
        // plain open would hang.
        ASSERT_EQ(::mkfifo((icons / "pipe.png").c_str(), 0600), 0);
        // Reading this link never reaches an end, so a loader that reads to the end of the file
        // would not return.
        fs::create_symlink("/dev/zero", icons / "zero.png");
        std::ofstream(icons / "huge.png") << "\x89PNG";
        // Grows the four bytes to 100 MiB (100 × 1,048,576) with zeros, so the file starts like a
        // PNG but is far too big for an icon.
        fs::resize_file(icons / "huge.png", 100u << 20);
        std::string noise;
        // 7919 is odd, so the low byte takes all 256 values before it repeats: 0x00, 0xef, 0xde
        // and so on, 16 rounds in 4096 bytes. The noise is the same on each run.
        for (int i = 0; i < 4096; ++i) noise += char((i * 7919) & 0xff);
        std::ofstream(icons / "noise.png", std::ios::binary) << noise;
        QImage red(16, 16, QImage::Format_ARGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromStdString((icons / "red.png").string())));
        const std::pair<std::string, std::string> entries[] = {
            {"Pipe", (icons / "pipe.png").string()},         {"Zero", (icons / "zero.png").string()},
            {"Folder", (icons / "a folder.png").string()},   {"Huge", (icons / "huge.png").string()},
            {"Noise", (icons / "noise.png").string()},       {"<img src=/dev/zero>", "../../../dev/zero"},
            {"Red", (icons / "red.png").string()},
        };
        // The file name comes from the index, app0 to app6, because a name such as the markup one
        // contains slashes and could not be a file name.
        for (size_t i = 0; i < std::size(entries); ++i) {
            std::ofstream(apps / ("org.example.app" + std::to_string(i) + ".desktop"))
                << "[Desktop Entry]\nType=Application\nName=" << entries[i].first << "\nIcon=" << entries[i].second
                << "\nExec=touch /tmp/never\n";
            iconOf[entries[i].first] = entries[i].second;
        }
        // The catalogue is given this one folder, so applications installed on the machine running
        // the test stay out of the list. The same object serves identities, icons and the model's
        // services, and is in place before the model opens.
        auto xdg = std::make_shared<XdgApplicationCatalogue>(std::vector<fs::path>{apps});
        AppIdentity::install(xdg, std::make_shared<DesktopFileIcons>(xdg));
        services.catalogue = xdg;
        open({route(kPlayer, kSpeakers, "Speakers")});
        showHost();
    }
    std::map<std::string, std::string> iconOf;
};

TEST_F(HostileApps, BadIconsCostTheGenericIconAndNamesStayText) {
    Watchdog watchdog("the set-up sheet with hostile icons");
    auto* sheet = new AddAppSheet(*model, host.get());
    model->setShowingAdd(true);
    sheet->show();
    settle(0.1);  // the scan of installed applications
    // Comes after the scan, which brings in the rows, and before the checks below, which need each
    // icon's outcome to be final.
    AppIconPictures::shared().finishLoads();
    sheet->grab();
    std::map<std::string, QListWidgetItem*> rows;
    for (int i = 0; i < sheet->list()->count(); ++i) rows[sheet->list()->item(i)->text().toStdString()] = sheet->list()->item(i);
    // Rows are keyed by their text, so a missing entry, or two rows with the same text, makes the
    // count differ from the seven entries written.
    ASSERT_EQ(rows.size(), iconOf.size());
    for (const auto& [name, icon] : iconOf) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(rows.count(name)) << "the name as its characters";
        QImage picture;
        // Asks for the icon by the string written in the .desktop file, which ties the loader's
        // verdict to the row's picture checked next.
        const auto state = AppIconPictures::shared().picture(QString::fromStdString(icon), 44, &picture);
        // (22, 22) is the middle of the 44-pixel picture. The red icon is one flat colour, so
        // scaling it up from 16 pixels leaves that pixel pure red.
        const QColor centre = rows[name]->icon().pixmap(44, 44).toImage().pixelColor(22, 22);
        if (name == "Red") {
            EXPECT_EQ(state, AppIconPictures::State::ready);
            EXPECT_EQ(centre, QColor(Qt::red)) << "the row took the icon once it was read";
        } else {
            EXPECT_EQ(state, AppIconPictures::State::none);
            EXPECT_NE(centre, QColor(Qt::red));
        }
    }
}

}  // namespace
}  // namespace quill::test
