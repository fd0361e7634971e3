/*
 * Lets the user pair an installed application with an output and hands the pair to the model. The
 * choice lives in `selection_` and `outputUID_`, not in the widgets, so the list and picker can be
 * rebuilt from the model at any time and the choice put back. While a rebuild runs, `filling_`
 * mutes the widgets' change handlers, and every rebuild ends by deciding again whether "Set Up" is
 * enabled. Icons are filled in separately, for the rows in view. Both ways of setting up an app,
 * from the list or from a chosen file, need an output and end in `accept()`, which passes through
 * `done()` to tell the model the sheet has closed.
 */
#include "app/console/add_app_sheet.h"
#include "app/kit/app_icon_pictures.h"

#include "app/console/body_pieces.h"
#include "app/console/strips_view.h"
#include "app/kit/paint.h"
#include "app/kit/porcelain.h"
#include "app/kit/state/console_palette.h"
#include "app/kit/state/porcelain_ink.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "app/strips/scribble_strip.h"
#include "app/strips/search_field.h"
#include "core/manager/route_manager.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>

namespace quill {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Draws the glyph into a transparent 32 x 32 pixmap with a margin of 2 on each side, leaving 28 x
// 28 for the symbol.
QIcon symbolIcon(const QString& symbol) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    DeviceGlyphs::paint(p, symbol, QRectF(2, 2, 28, 28), Paint::qcolor(Console::text()));
    return QIcon(pixmap);
}
}  // namespace

AddAppSheet::AddAppSheet(AudioModel& model, QWidget* window) : QDialog(window), model_(model) {
    setWindowTitle(QStringLiteral("Set Up an App"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    interfaceTheme(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Set Up an App"), this);
    title->setFont(KitFonts::system(17, QFont::DemiBold));
    column->addWidget(title);
    auto* text = new TextView(QStringLiteral("Pick an app and where its sound should go. It switches by itself whenever the "
                                             "app plays, even if it isn't open now. You can add more speakers on its strip "
                                             "afterwards."),
                              KitFonts::system(12), [] { return Paint::qcolor(Console::muted()); }, 0, this);
    column->addWidget(text);
    search_ = new SearchField(this, QStringLiteral("Search apps"));
    column->addWidget(search_);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setIconSize(QSize(22, 22));
    list_->setMinimumHeight(260);
    list_->setSpacing(1);
    list_->setUniformItemSizes(true);  // thousands of rows are laid out without measuring each
    column->addWidget(list_, 1);
    // A child of the list but in no layout, so it floats over the rows; `resizeEvent` has to place
    // it.
    progress_ = new QProgressBar(list_);
    progress_->setRange(0, 0);  // indeterminate
    progress_->setTextVisible(false);
    progress_->setFixedSize(120, 8);

    auto* plays = new QHBoxLayout;
    plays->setSpacing(10);
    plays->addWidget(new QLabel(QStringLiteral("Plays on"), this));
    picker_ = new QComboBox(this);
    picker_->setAccessibleName(QStringLiteral("Plays on"));
    plays->addWidget(picker_, 1);
    column->addLayout(plays);

    auto* keys = new QHBoxLayout;
    other_ = new QPushButton(QStringLiteral("Other App\u2026"), this);
    other_->setToolTip(QStringLiteral("Pick any app from the file manager if it isn't in the list"));
    // Push buttons in a dialog are auto-default, and one with the focus would take Return. Turning
    // that off here and on Cancel leaves Return to "Set Up".
    other_->setAutoDefault(false);
    keys->addWidget(other_);
    keys->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setAutoDefault(false);
    keys->addWidget(cancel_);
    setUp_ = new QPushButton(QStringLiteral("Set Up"), this);
    setUp_->setDefault(true);
    keys->addWidget(setUp_);
    column->addLayout(keys);

    connect(search_, &SearchField::textChanged, this, &AddAppSheet::fillList);
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        // Clearing and refilling the list changes its selection too; only a change made outside a
        // rebuild may alter the choice.
        if (filling_) return;
        const QList<QListWidgetItem*> chosen = list_->selectedItems();
        // An empty selection leaves `selection_` as it was, so the choice is replaced by another
        // row but not dropped when no row is selected.
        if (!chosen.isEmpty()) selection_ = chosen.front()->data(Qt::UserRole).toString().toStdString();
        updateKeys();
    });
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing the picker reports index -1, which would wipe `outputUID_` in the middle of
        // `fillOutputs` without this check.
        if (filling_) return;
        outputUID_ = index >= 0 ? picker_->itemData(index).toString().toStdString() : std::string();
        updateKeys();
    });
    connect(other_, &QPushButton::clicked, this, &AddAppSheet::chooseOtherApp);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(setUp_, &QPushButton::clicked, this, &AddAppSheet::save);
    connect(&model_, &AudioModel::installedChanged, this, &AddAppSheet::fillList);
    connect(&model_, &AudioModel::currentRoutesChanged, this, &AddAppSheet::fillList);
    connect(&model_, &AudioModel::outputsChanged, this, &AddAppSheet::fillOutputs);
    // Icon files are read off the main thread; the rows in sight take them as they come, and a row takes
    // its icon when it comes into sight, so a long list costs only what is seen.
    AppIconPictures::shared().whenLoaded(this, [this] { iconRowsInSight(true); });
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { iconRowsInSight(false); });
    connect(&ThemeState::shared(), &ThemeState::changed, this, &AddAppSheet::applyLook);
    // These three come after all the widgets exist, because both fills end in `updateKeys`, which
    // uses `setUp_`, and `fillList` also uses `progress_`.
    applyLook();
    fillOutputs();
    fillList();
}

void AddAppSheet::applyLook() {
    // The list, picker and keys keep the platform's controls, in the colours of the look.
    const bool porcelain = ConsoleInterface::porcelain();
    const QColor text = Paint::qcolor(porcelain ? SetupPorcelain::text() : Console::text());
    const QColor ground = porcelain ? Paint::qcolor(SetupPorcelain::panelTop()) : Paint::qcolor(Console::panelTop());
    const QColor well = Paint::qcolor(porcelain ? SetupPorcelain::chip() : Console::well());
    const QColor accent = Paint::qcolor(porcelain ? SetupPorcelain::primaryFill() : Console::cyan());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ground);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, well);
    palette.setColor(QPalette::AlternateBase, well);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, ground);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText,
                     porcelain ? Paint::qcolor(SetupPorcelain::primaryText()) : QColor(Console::sky() ? Qt::white : Qt::black));
    palette.setColor(QPalette::PlaceholderText, Paint::qcolor(Console::muted()));
    QColor dim = text;
    dim.setAlphaF(0.35f);
    // Setting a role without a group sets it for all groups, so the disabled shades have to follow
    // the general ones or they would be overwritten. Disabled text is the look's text colour at
    // 35% opacity.
    for (auto role : {QPalette::ButtonText, QPalette::Text, QPalette::WindowText}) palette.setColor(QPalette::Disabled, role, dim);
    setPalette(palette);
    update();
}

void AddAppSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r(rect());
    if (ConsoleInterface::porcelain()) p.fillRect(r, Paint::linear(SetupPorcelain::ground(), r.topLeft(), r.bottomRight()));
    else p.fillRect(r, Paint::linear(Gradient::even({Console::panelTop(), Console::panelBottom()}), r.topLeft(), r.bottomLeft()));
}

// Walks the installed apps in order, dropping those already configured or protected, then those
// whose name lacks the query. The match ignores case and may fall anywhere in the name, so "mix"
// finds "Remixer"; an empty query keeps every remaining app.
std::vector<AppIdentity> AddAppSheet::results() const {
    const std::set<std::string> configured = model_.configuredIDs();
    const Exclusions& exclusions = model_.manager().exclusions();
    const QString q = StripsView::trimmed(search_->text());
    std::vector<AppIdentity> out;
    for (const AppIdentity& app : model_.installed()) {
        if (configured.count(app.id()) || exclusions.isProtected(app.bundleID)) continue;
        if (!q.isEmpty() && !qs(app.name).contains(q, Qt::CaseInsensitive)) continue;
        out.push_back(app);
    }
    return out;
}

// Searches the whole installed list rather than `shown_`, so a choice hidden by the search text
// still counts. Gives nothing when no app was chosen or the chosen identifier is no longer
// installed.
std::optional<AppIdentity> AddAppSheet::chosenApp() const {
    if (!selection_) return std::nullopt;
    for (const AppIdentity& app : model_.installed())
        if (app.id() == *selection_) return app;
    return std::nullopt;
}

// Rebuilds the rows from `results()`. Row n must stand for `shown_[n]`, because `iconRowsInSight`
// looks the app up by row number.
void AddAppSheet::fillList() {
    filling_ = true;
    list_->clear();
    shown_ = results();
    for (const AppIdentity& app : shown_) {
        auto* item = new QListWidgetItem(qs(app.name), list_);
        item->setData(Qt::UserRole, qs(app.id()));
        // Puts the highlight back when the chosen app is among the rows; if the filter hides it,
        // `selection_` stays as it is.
        if (selection_ && app.id() == *selection_) item->setSelected(true);
    }
    filling_ = false;
    iconRowsInSight(false);
    // The bar shows only while a scan runs with no apps known yet. A search that matches nothing
    // does not bring it up.
    progress_->setVisible(model_.installed().empty() && model_.isLoadingApps());
    updateKeys();
}

// Gives icons to the rows between the top and bottom of the viewport. With `again` false, rows
// that have an icon are skipped, which keeps scrolling cheap; with it true, they are drawn afresh,
// as happens when icon files have been loaded.
void AddAppSheet::iconRowsInSight(bool again) {
    const int count = list_->count();
    // During a rebuild the list and `shown_` can differ in length, and a scroll or resize arriving
    // then would index past the end of `shown_`.
    if (count == 0 || count != int(shown_.size())) return;
    // Before the list is laid out nothing is in sight: the first rows are what will be.
    const QModelIndex top = list_->indexAt(QPoint(1, 1));
    const QModelIndex bottom = list_->indexAt(QPoint(1, list_->viewport()->height() - 2));
    const int from = top.isValid() ? top.row() : 0;
    // No row lies at the bottom point when the rows end above it or are not laid out yet, so up to
    // 40 rows past the first are taken, capped at the last. From row 0, 12 rows give 0 to 11 and
    // 500 rows give 0 to 40.
    const int to = bottom.isValid() ? bottom.row() : std::min(count - 1, from + 40);
    for (int row = from; row <= to; ++row) {
        QListWidgetItem* item = list_->item(row);
        if (!again && !item->icon().isNull()) continue;
        item->setIcon(QIcon(QPixmap::fromImage(StripIcon::image(shown_[size_t(row)], 44))));
    }
}

// Rebuilds the picker and finds the chosen output again by its identifier, since its position may
// have changed.
void AddAppSheet::fillOutputs() {
    filling_ = true;
    picker_->clear();
    int current = -1;
    for (const OutputChoice& output : model_.outputs()) {
        picker_->addItem(symbolIcon(qs(output.symbol)), qs(output.name), qs(output.id));
        if (output.id == outputUID_) current = picker_->count() - 1;
    }
    if (current < 0 && !outputUID_.empty()) outputUID_.clear();  // the chosen output went away
    // A combo box selects its first item by itself when it is filled from empty. Setting the index
    // even when it is -1 undoes that, so the picker doesn't show an output that `outputUID_`
    // doesn't hold.
    picker_->setCurrentIndex(current);
    filling_ = false;
    updateKeys();
}

// Has to run after any change to the choice, the output or the installed list, as the key's state
// follows from all three.
void AddAppSheet::updateKeys() { setUp_->setEnabled(chosenApp().has_value() && !outputUID_.empty()); }

void AddAppSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Starts a scan on each showing; its outcome reaches the list through `installedChanged`.
    model_.loadInstalledApps();
    // Preselects the first output only when none is held, so an earlier choice survives closing
    // and reopening the sheet. The picker is refilled to show it.
    if (outputUID_.empty() && !model_.outputs().empty()) {
        outputUID_ = model_.outputs().front().id;
        fillOutputs();
    }
    // The set of configured apps may have changed since the last showing, so the rows are worked
    // out again.
    fillList();
}

void AddAppSheet::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    iconRowsInSight(false);
    // Centres the bar by hand. With the list 436 wide (480 less two margins of 22) and the bar
    // 120, its left edge is at 158.
    progress_->move((list_->width() - progress_->width()) / 2, (list_->height() - progress_->height()) / 2);
}

void AddAppSheet::save() {
    const std::optional<AppIdentity> app = chosenApp();
    // Checked here as well as through the key's enabled state, because `save()` is public and can
    // be called without the key.
    if (!app || outputUID_.empty()) return;
    model_.setUp(*app, outputUID_);
    accept();
}

// Collects candidate folders in order of precedence, the user's own first and then the system
// ones, and returns the first that is a directory.
std::string AddAppSheet::applicationsFolder() {
    namespace fs = std::filesystem;
    const char* data = std::getenv("XDG_DATA_HOME");
    std::vector<fs::path> folders;
    // Only an absolute `XDG_DATA_HOME` is used; when it is unset, empty or relative, the folder
    // under `HOME` takes its place.
    if (data && *data == '/') folders.push_back(fs::path(data) / "applications");
    else if (const char* home = std::getenv("HOME"); home && *home) folders.push_back(fs::path(home) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // Splits the list at its colons. For "/a:/b" the passes take "/a" from 0 and "/b" from 3, then
    // `start` is 6, past the length of 5, and the loop ends. A trailing colon gives one more,
    // empty piece, which is skipped, as relative ones are.
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        const std::string dir = list.substr(start, colon - start);
        if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "applications");
        start = colon + 1;
    }
    for (const auto& folder : folders) {
        // The overload with an error code reports a folder that can't be examined as false instead
        // of throwing, so the search goes on.
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return folder.string();
    }
    // The last resort, returned without checking that it exists.
    return "/usr/share/applications";
}

std::optional<std::string> AddAppSheet::chooseWithDialog(QWidget* parent) {
    QFileDialog dialog(parent, QStringLiteral("Choose an App"), qs(applicationsFolder()),
                       QStringLiteral("Applications (*.desktop)"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancelling gives nothing, which `chooseOtherApp` takes as leaving the sheet open and
    // unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

void AddAppSheet::chooseOtherApp() {
    // Calling an empty `std::function` throws, and `setChooser` can store one.
    if (!chooser_) return;
    const std::optional<std::string> path = chooser_(this);
    if (!path) return;
    // The file is read as text for its name and identifier; it is never run.
    const std::optional<AppIdentity> app = AppIdentity::fromBundle(*path);
    // A file that yields no app, or a missing output, leaves the sheet open with nothing set up.
    // The row selected in the list plays no part here.
    if (!app || outputUID_.empty()) return;
    model_.setUp(*app, outputUID_);
    accept();
}

// `accept()` and `reject()` both end here, so the model's flag is cleared however the sheet is
// closed. It is tested first so that a flag already cleared by the model is not set again.
void AddAppSheet::done(int result) {
    QDialog::done(result);
    if (model_.showingAdd()) model_.setShowingAdd(false);
}

}  // namespace quill
