#include "app/model/audio_model.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/property_fallback.h"
#include "core/manager/route_manager.h"
#include "core/state/unicode_text.h"
#include "platform/desktop/preference_store.h"

#include <QDir>

namespace quill {

namespace {

// The file as the user knows it: the home folder written as "~".
std::string homeShortened(const std::string& problem) {
    const std::string home = QDir::homePath().toStdString();
    if (home.empty() || home == "/") return problem;
    return text::replaceAll(problem, home + "/", "~/");
}

}  // namespace

std::optional<std::string> AudioModel::saveProblemText(const std::vector<std::string>& problems) {
    if (problems.empty()) return std::nullopt;
    std::string text = "Couldn't save your settings: ";
    for (size_t i = 0; i < problems.size(); ++i) text += (i > 0 ? "; " : "") + homeShortened(problems[i]);
    return text + ". Your changes are kept while Quillotone runs and saved as soon as the file can be written.";
}

void AudioModel::retryFailedSaves() {
    manager_->settings().retryFailedSave();
    preferences_->retryFailedSave();
    noteSaveProblems();
}

std::vector<std::string> AudioModel::saveProblems() const {
    std::vector<std::string> problems;
    if (const auto& settings = manager_->settings().saveProblem()) problems.push_back(*settings);
    if (auto preferences = preferences_->saveProblem()) problems.push_back(*preferences);
    return problems;
}

void AudioModel::noteSaveProblems() {
    std::vector<std::string> problems = saveProblems();
    // A file the audio server keeps for the program (PipeWire's JACK give-back file): shown with the
    // user's files, but nothing of the user's is lost with it at quit (the routes give their links back).
    if (auto server = PropertyFallback::string(kSystemObject, CAProperty::address(hal::kServerFileProblem)); server && !server->empty())
        problems.push_back(*server);
    const std::optional<std::string> text = saveProblemText(problems);
    if (text == saveNotice_) return;
    // Told once: a notice the user dismissed is not raised again while the same trouble lasts.
    const bool shown = notice_ && saveNotice_ && notice_->text == *saveNotice_;
    const bool first = !saveNotice_;
    saveNotice_ = text;
    if (text) {
        // A first failure shows over whatever notice stands (a suggestion raised by the same click
        // included), and later notices wait until it goes.
        if (first) saveNoticeDismissed_ = false;
        if (first || shown) publishNotice(Notice(*text, false));
    } else {
        saveNoticeDismissed_ = false;
        if (shown || !notice_) publishNotice(Notice(std::string(savedAgainText), false));
    }
}

std::string AudioModel::unsavedAtQuitText(const std::vector<std::string>& problems) {
    std::string text = "Quillotone is quitting without saving your latest changes: ";
    for (size_t i = 0; i < problems.size(); ++i) text += (i > 0 ? "; " : "") + homeShortened(problems[i]);
    return text + ".";
}

Alert AudioModel::unsavedAtQuitAlert(const std::vector<std::string>& problems) {
    std::string why;
    for (size_t i = 0; i < problems.size(); ++i) why += (i > 0 ? "; " : "") + homeShortened(problems[i]);
    Alert alert;
    alert.message = "Quillotone couldn't save your latest changes.";
    alert.informative = why + ". If you quit now, they are lost. If you stay, they are kept and saved as soon as " +
                        (problems.size() > 1 ? "the files can" : "the file can") + " be written.";
    alert.buttons = {"Don't Quit", "Quit"};
    alert.cancel = 0;
    return alert;
}

std::vector<std::string> AudioModel::lastSaveTry() {
    manager_->settings().flush();  // a pending save, or a last try of one that failed
    preferences_->retryFailedSave();
    noteSaveProblems();
    return saveProblems();
}

std::optional<std::string> AudioModel::lastSaveBeforeQuit() {
    const std::vector<std::string> problems = lastSaveTry();
    if (problems.empty()) return std::nullopt;
    std::string text = unsavedAtQuitText(problems);
    log_.error("%s", text.c_str());
    return text;
}

}  // namespace quill
