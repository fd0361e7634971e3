/*
 * Holds a working copy of one app's equalizer setting for the output being edited, and derives
 * from it and the model the texts and meter readings an editor shows. appear() loads that copy
 * once and aims the model's band meters at the app and output; disappear() or the destructor
 * releases them. Curve edits change setting_ and end in commit(), which writes through to the
 * model and emits changed(). Switching output or A/B slot runs the other way, reading setting_ and
 * compare_ back from the model. Most lookups go through live(), because the entry given at
 * construction is a snapshot whose outputs and playing state can go stale.
 */
#include "app/equalizer/equalizer_editor.h"

#include "core/equalizer/equalizer.h"
#include "core/state/app_route_preference.h"

#include <algorithm>
#include <cstdio>

namespace quill {

namespace {

const std::string systemDefaultUID(AppRoutePreference::systemDefaultUID);
const std::string systemDefaultName(AppRoutePreference::systemDefaultName);

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and bytes of non-ASCII text are
    // negative where char is signed, hence the cast.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::string EqualizerEditor::helpText =
    "25 one-third-octave bands on the ISO 266 centres, constant-Q, \u00b112 dB. Steps get finer the taller the "
    "window (1 dB down to 0.1 dB); Alt+drag is always fine; scroll over a fader to nudge it. Bass is a low "
    "shelf at 100 Hz. Double-click a fader to reset it. Each output has its own equalizer: pick one at the top. "
    "A/B keeps two curves per output and switches between them in 20 ms, without a click.";

EqualizerEditor::EqualizerEditor(AudioModel& model, AppEntry entry, UserPresetStore& store,
                                 desktop::PreferenceStore& preferences, QObject* parent)
    : QObject(parent), model_(model), entry_(std::move(entry)), store_(store), preferences_(preferences),
      outputUID_(systemDefaultUID) {
    // Baseline for outputsMayHaveChanged(), which only looks for a lost output when the list
    // differs from this one.
    seenOutputs_ = liveOutputUIDs();
    // These signals can alter the app's list of outputs, so they go to the slot that checks
    // whether the selected one is still there. The later group only needs the texts and controls
    // refreshed.
    for (auto signal : {&AudioModel::playingChanged, &AudioModel::openAppsChanged, &AudioModel::notRunningChanged})
        connect(&model_, signal, this, &EqualizerEditor::outputsMayHaveChanged);
    connect(&model_, &AudioModel::historyAppliedChanged, this, &EqualizerEditor::historyApplied);
    for (auto signal : {&AudioModel::noticeChanged, &AudioModel::pausedChanged, &AudioModel::outputsChanged,
                        &AudioModel::defaultOutputUIDChanged, &AudioModel::dismissedSuggestionsChanged})
        connect(&model_, signal, this, &EqualizerEditor::changed);
    connect(&store_, &UserPresetStore::presetsChanged, this, &EqualizerEditor::changed);
    BandMeterStore& meters = model_.bandMeters();
    for (auto signal : {&BandMeterStore::displayChanged, &BandMeterStore::spectrumChanged, &BandMeterStore::isLiveChanged})
        connect(&meters, signal, this, &EqualizerEditor::metersChanged);
}

EqualizerEditor::~EqualizerEditor() {
    // The meter target lives in the model and outlasts this object, so an editor destroyed while
    // shown has to clear it here. The model must therefore still exist at this point.
    if (shown_) model_.bandMeters().setTarget(std::nullopt, std::nullopt);
}

// ---- Lifecycle ----

void EqualizerEditor::appear() {
    // Only the first appearance loads. Showing the editor again keeps the output chosen earlier
    // and just takes the meters back.
    if (!loaded_) {
        const auto choices = outputChoices();
        // front() is valid because outputChoices() puts in a placeholder when the app has no
        // outputs.
        std::string uid = choices.front().uid;
        // The model's requested output counts only if it is among the choices. With choices X and
        // Y, a request for Y opens Y, while a request for Z leaves X, the first.
        if (model_.equalizerOutputUID)
            for (const auto& o : choices)
                if (o.uid == *model_.equalizerOutputUID) uid = o.uid;
        outputUID_ = uid;
        setting_ = model_.equalizerSetting(entry_, outputUID_);
        compare_ = model_.equalizerCompare(entry_, outputUID_);
        seenOutputs_ = liveOutputUIDs();
        loaded_ = true;
    }
    shown_ = true;
    retarget();
    Q_EMIT changed();
}

void EqualizerEditor::disappear() {
    // A repeated call must not clear the target again, since something else may have set it in the
    // meantime.
    if (!shown_) return;
    shown_ = false;
    model_.bandMeters().setTarget(std::nullopt, std::nullopt);
}

void EqualizerEditor::retarget() { model_.bandMeters().setTarget(entry_.routeBundleID(), outputUID_); }

void EqualizerEditor::setOutput(const std::string& uid) {
    // Choosing the current output again neither reloads nor emits changed().
    if (uid == outputUID_) return;
    outputUID_ = uid;
    const AppEntry now = live();
    setting_ = model_.equalizerSetting(now, outputUID_);
    compare_ = model_.equalizerCompare(now, outputUID_);
    // While hidden, only the selection moves; appear() aims the meters later.
    if (shown_) retarget();
    Q_EMIT changed();
}

std::vector<std::string> EqualizerEditor::liveOutputUIDs() const {
    std::vector<std::string> uids;
    for (const auto& o : live().outputs()) uids.push_back(o.uid);
    return uids;
}

void EqualizerEditor::outputsMayHaveChanged() {
    std::vector<std::string> now = liveOutputUIDs();
    if (now != seenOutputs_) {
        seenOutputs_ = now;
        // Before loading, outputUID_ is just the initial system default, so its absence means
        // nothing. Afterwards, if the list goes from X and Y to X alone while Y is selected, the
        // editor moves to X, and setOutput() does the emitting in place of the line at the end.
        if (loaded_ && std::find(now.begin(), now.end(), outputUID_) == now.end()) {
            setOutput(outputChoices().front().uid);
            return;
        }
    }
    Q_EMIT changed();
}

void EqualizerEditor::historyApplied() {
    // The model already holds the restored setting, so it is read back and not committed; a commit
    // here would write it again as a new edit.
    setting_ = model_.equalizerSetting(live(), outputUID_);
    Q_EMIT changed();
}

void EqualizerEditor::reloadHeard() {
    // Switching or copying slots can change both the heard curve and the compare state, so the two
    // are read together from one entry. Callers emit changed() themselves.
    const AppEntry now = live();
    setting_ = model_.equalizerSetting(now, outputUID_);
    compare_ = model_.equalizerCompare(now, outputUID_);
}

// ---- Edits ----

void EqualizerEditor::commit() {
    // Normalizing comes first so that the working copy and the setting handed to the model are the
    // same.
    setting_ = setting_.normalized();
    model_.setEqualizer(setting_, outputUID_, entry_);
    Q_EMIT changed();
}

void EqualizerEditor::forgetFlatName() {
    // Only the name "Flat" is dropped, and only once the curve stops being flat. Any other preset
    // name survives a bass or preamp change, whereas setBand() clears every name.
    if (setting_.presetName == "Flat" && !setting_.isFlat()) setting_.presetName.reset();
}

float EqualizerEditor::band(int index) const {
    // The bound is the actual length of the gains, which may be shorter than the band count; a
    // missing band reads as 0 dB.
    if (index < 0 || size_t(index) >= setting_.gainsDB.size()) return 0;
    return setting_.gainsDB[size_t(index)];
}

void EqualizerEditor::setBand(int index, float dB) {
    if (index < 0 || index >= Equalizer::bandCount) return;
    // The index was checked against bandCount, not against this vector, so the write below relies
    // on normalized() returning a gain for every band.
    std::vector<float> gains = setting_.normalized().gainsDB;
    gains[size_t(index)] = dB;
    setting_.gainsDB = std::move(gains);
    setting_.presetName.reset();
    commit();
}

void EqualizerEditor::setBass(float dB) {
    setting_.bassDB = dB;
    forgetFlatName();
    commit();
}

void EqualizerEditor::setPreamp(float dB) {
    setting_.preampDB = dB;
    forgetFlatName();
    commit();
}

void EqualizerEditor::chooseBuiltIn(const EqualizerPreset& preset) {
    // Ends any gesture in progress before the commit, so that choosing a preset is not joined to a
    // fader drag just before it.
    model_.endUndoGesture();
    setting_ = setting_.applying(preset);
    commit();
}

void EqualizerEditor::chooseSaved(const SavedPreset& preset) {
    model_.endUndoGesture();
    // Starts from a fresh setting so that nothing of the old curve lingers; only the bypass state
    // carries over.
    EqualizerSetting s;
    s.enabled = setting_.enabled;
    s.preampDB = preset.preampDB;
    s.bassDB = preset.bassDB;
    s.gainsDB = preset.gainsDB;
    s.presetName = preset.name;
    setting_ = std::move(s);
    commit();
}

bool EqualizerEditor::saveCurrent(std::string_view name) {
    const auto saved = store_.save(name, setting_);
    // When the store declines, the setting and its name stay untouched and nothing is emitted.
    if (!saved) return false;
    // Takes the name the store returned, which need not equal the one passed in.
    setting_.presetName = saved->name;
    commit();
    return true;
}

void EqualizerEditor::trySuggestion() {
    // Worked out again at the click, because the offer may have lapsed since it was drawn.
    const auto offered = suggestion();
    if (!offered) return;
    setting_ = setting_.applying(offered->preset);
    commit();
}

void EqualizerEditor::dismissSuggestion() { model_.dismissPresetSuggestion(entry_.identity); }

void EqualizerEditor::copyToAll() { model_.copyEqualizerToAllOutputs(setting_, entry_); }

void EqualizerEditor::toggleBypass() {
    setting_.enabled = !setting_.enabled;
    commit();
}

void EqualizerEditor::flat() {
    // Kept aside because the next line replaces the whole setting; flattening a bypassed equalizer
    // leaves it bypassed.
    const bool enabled = setting_.enabled;
    setting_ = EqualizerSetting::flat();
    setting_.enabled = enabled;
    commit();
}

void EqualizerEditor::keyA() {
    // Without a compare state there is only one curve, which counts as A, so there is nothing to
    // switch to.
    if (!compare_ || !compare_->showingB) return;
    if (model_.selectEqualizerSlot(false, outputUID_, live())) reloadHeard();
    Q_EMIT changed();
}

void EqualizerEditor::keyB() {
    // Unlike keyA(), a missing compare state passes through: asking the model for slot B is how a
    // comparison begins. If the model refuses, the local copies stay as they are.
    if (compare_ && compare_->showingB) return;
    if (model_.selectEqualizerSlot(true, outputUID_, live())) reloadHeard();
    Q_EMIT changed();
}

void EqualizerEditor::keyAToB() {
    if (model_.copyEqualizerAToB(outputUID_, live())) reloadHeard();
    Q_EMIT changed();
}

void EqualizerEditor::chooseOutput(const std::string& uid) { setOutput(uid); }

bool EqualizerEditor::showSpectrum() const { return preferences_.boolValue(spectrumKey).value_or(true); }

void EqualizerEditor::setShowSpectrum(bool on) {
    // The contains() test matters because an absent preference reads as true: a first explicit
    // "on" equals the default but is still stored.
    if (showSpectrum() == on && preferences_.contains(spectrumKey)) return;
    preferences_.setBool(std::string(spectrumKey), on);
    Q_EMIT changed();
}

// ---- Derived ----

AppEntry EqualizerEditor::live() const {
    for (const auto& e : model_.allEntries())
        if (e.id() == entry_.id()) return e;
    // An entry that has left the model falls back to the snapshot, so callers always get something
    // usable.
    return entry_;
}

std::vector<RouteOutput> EqualizerEditor::outputChoices() const {
    std::vector<RouteOutput> list = live().outputs();
    // Keeps the list from ever being empty, which appear() and outputsMayHaveChanged() depend on
    // when they call front().
    if (list.empty()) {
        RouteOutput placeholder;
        placeholder.uid = systemDefaultUID;
        placeholder.name = systemDefaultName;
        list.push_back(placeholder);
    }
    return list;
}

std::string EqualizerEditor::shownOutputName() const {
    if (outputUID_ == systemDefaultUID) {
        // Adds the current default device in brackets when the model knows it and lists it;
        // otherwise the plain name is used.
        if (const auto& uid = model_.defaultOutputUID())
            for (const auto& o : model_.outputs())
                if (o.id == *uid) return systemDefaultName + " (" + o.name + ")";
        return systemDefaultName;
    }
    for (const auto& o : outputChoices())
        if (o.uid == outputUID_) return o.name;
    // An output that is no longer listed has no name to show, so its UID stands in.
    return outputUID_;
}

std::string EqualizerEditor::pickerName(const RouteOutput& output) {
    return output.uid == systemDefaultUID ? systemDefaultName : output.name;
}

double EqualizerEditor::sampleRate() const { return model_.equalizerSampleRate(live(), outputUID_); }

std::optional<EqualizerEditor::Suggestion> EqualizerEditor::suggestion() const {
    // No preset is offered while two curves are being compared.
    if (compare_) return std::nullopt;
    const auto category = model_.presetSuggestion(entry_.identity, setting_);
    if (!category) return std::nullopt;
    auto preset = suggestedPreset(*category);
    if (!preset) return std::nullopt;
    return Suggestion{*category, std::move(*preset)};
}

std::pair<EqualizerSetting, EqualizerSetting> EqualizerEditor::slotPair() const {
    return EqualizerCompare::slotSettings(setting_, compare_);
}

bool EqualizerEditor::slotsDiffer() const { return EqualizerCompare::slotsDiffer(setting_, compare_); }

bool EqualizerEditor::metersLive() const { return model_.bandMeters().isLive(); }

BandMeterReading EqualizerEditor::reading(int band) const {
    const auto& d = model_.bandMeters().display();
    // A negative band turns into a huge index and, like one past the end, reads as 0.
    const size_t i = size_t(band);
    return BandMeterReading{i < d.bars.size() ? d.bars[i] : 0.0f, i < d.peaks.size() ? d.peaks[i] : 0.0f,
                            metersLive()};
}

std::vector<float> EqualizerEditor::spectrumLevels() const { return model_.bandMeters().spectrum().bars; }

// ---- Texts ----

std::string EqualizerEditor::subtitle() const { return "Equalizer \u00b7 plays on " + model_.outputName(live()); }

bool EqualizerEditor::copyToAllEnabled() const { return outputChoices().size() >= 2; }

std::string EqualizerEditor::copyToAllTooltip() const {
    const size_t n = outputChoices().size();
    if (n >= 2) return "Put this equalizer on every one of " + name() + "'s " + std::to_string(n) + " outputs";
    return "This app has one output; its equalizer already applies to it";
}

std::string EqualizerEditor::bypassLabel() const { return setting_.enabled ? "EQ IN" : "BYPASSED"; }

// Disabled only when the curve is flat and the app has no preference; a flat curve on an app with
// a preference can still be bypassed.
bool EqualizerEditor::bypassEnabled() const { return !(setting_.isFlat() && !live().preference); }

std::string EqualizerEditor::bypassTooltip() const {
    if (!bypassEnabled()) return "Nothing to bypass: the curve is flat";
    return setting_.enabled ? "Bypass the equalizer (your settings are kept)" : "Put the equalizer back in";
}

std::string EqualizerEditor::pickerLabel() const {
    for (const auto& o : outputChoices())
        if (o.uid == outputUID_) return pickerName(o);
    // Reached when the selected output is not among the choices; shownOutputName() then supplies
    // the best name available.
    RouteOutput stand;
    stand.uid = outputUID_;
    stand.name = shownOutputName();
    return pickerName(stand);
}

std::string EqualizerEditor::pickerTooltip() const {
    const size_t n = outputChoices().size();
    if (n < 2) return "This equalizer is for " + shownOutputName();
    return "Which of " + name() + "'s " + std::to_string(n) + " outputs this equalizer is for";
}

std::string EqualizerEditor::pickerAccessibility() const { return "Output: " + shownOutputName(); }

std::string EqualizerEditor::tryLabel() const {
    const auto s = suggestion();
    return s ? "TRY " + upper(s->preset.name) : std::string();
}

std::string EqualizerEditor::tryTooltip() const {
    const auto s = suggestion();
    if (!s) return {};
    return "Suggested for " + std::string(title(s->category)) + ": " + s->preset.name + ", " +
           std::string(reason(s->category)) + ". Nothing changes until you click it.";
}

std::string EqualizerEditor::dismissTooltip() const { return "Don't suggest a preset for " + name() + " again"; }

std::string EqualizerEditor::aTooltip() const { return "Hear curve A (" + ResponseCurveText::summary(slotPair().first) + ")"; }

std::string EqualizerEditor::bTooltip() const {
    if (!compare_)
        return "Start a second curve, B, as a copy of this one; then shape it and switch between them";
    return "Hear curve B (" + ResponseCurveText::summary(slotPair().second) + ")";
}

std::string EqualizerEditor::truthLine() const {
    const AppEntry now = live();
    const std::string& n = now.identity.name;
    // The order decides which reason wins: a paused model is reported even if the equalizer is
    // also bypassed.
    if (model_.paused()) return "Routing is paused, so nothing is processed until it's resumed.";
    if (!setting_.enabled) return "The equalizer is bypassed, so " + n + " passes through unchanged.";
    if (now.isRouted && now.isPlaying)
        return "Processing " + n + " live on " + shownOutputName() +
               ". Changes are heard at once, smoothed over a fraction of a second.";
    if (!now.isPlaying || !now.preference) return "Takes effect whenever " + n + " plays.";
    // What remains is an app that is playing and has a preference, yet isn't routed.
    return n + " isn't being processed right now. Check the notice in the main window.";
}

std::string EqualizerEditor::metersNote() const {
    if (metersLive()) {
        std::string note = "Meters: what leaves for " + shownOutputName() +
                           ", measured after the equalizer and the limiter, on the 25 band centres, with a "
                           "one-second peak hold.";
        if (showSpectrum()) note += " Shaded behind the faders: what " + name() + " sends, before the equalizer.";
        return note;
    }
    if (model_.paused()) return "Meters idle: routing is off.";
    return "Meters idle: nothing from " + name() + " is reaching " + shownOutputName() + " right now.";
}

std::optional<std::string> EqualizerEditor::skippedBandsNote() const { return skippedBandsNote(sampleRate()); }

std::optional<std::string> EqualizerEditor::skippedBandsNote(double rate) {
    // Written as a negation so that NaN falls back to 48000 as well as zero and negative rates.
    if (!(rate > 0)) rate = 48000;
    std::vector<std::string> named;
    for (int i = 0; i < Equalizer::bandCount; ++i)
        if (Equalizer::centres()[size_t(i)] >= 0.45 * rate) named.emplace_back(Equalizer::labels()[size_t(i)]);
    if (named.empty()) return std::nullopt;
    char khz[64];
    // %g drops trailing zeros, so 48000 gives "48" and 44100 gives "44.1".
    std::snprintf(khz, sizeof khz, "%g", rate / 1000);
    std::string list;
    for (size_t i = 0; i < named.size(); ++i) list += (i ? ", " : "") + named[i];
    return "This output runs at " + std::string(khz) + " kHz, too low for the " + list + " " +
           (named.size() == 1 ? "band, so it is left flat" : "bands, so they are left flat") + ".";
}

std::string EqualizerEditor::spectrumTooltip() const {
    return "Draw what " + name() + " sends, before the equalizer, behind the faders";
}

}  // namespace quill
