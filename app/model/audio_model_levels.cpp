// Levels, balance and the equaliser: the main fader (which moves its linked faders in decibels for as
// long as the gesture lasts), output levels, equaliser and bass edits, A/B compare and the suggested
// preset.

#include "app/model/audio_model.h"

#include "app/model/model_preferences.h"
#include "core/hardware/text_case.h"
#include "core/manager/route_manager.h"
#include "core/state/link_groups.h"

#include <cmath>

namespace quill {

namespace {

std::vector<std::string> only(const AppEntry& entry) { return {entry.routeBundleID()}; }

// Folding the case gives one app the same key string however its bundle ID is spelled.
std::string lowerID(const AppEntry& entry) { return TextCase::lowercased(entry.routeBundleID()); }

// A bass change makes a setting named "Flat" a custom one.
EqualizerSetting withBass(EqualizerSetting s, float db) {
    s.bassDB = db;
    // The test runs after the new bass is stored, so it judges the changed setting. Names other
    // than "Flat" are kept.
    if (s.presetName == "Flat" && !s.isFlat()) s.presetName.reset();
    return s;
}

}  // namespace

// Moves one fader and the faders linked to it as a single undo step. The partners are named in the
// step's app list up front because moveLinkPartners may change their levels inside the same
// action.
void AudioModel::setVolume(double gain, const AppEntry& entry) {
    std::vector<std::string> apps = only(entry);
    for (const auto& p : linkPartners(entry)) apps.push_back(p.routeBundleID());
    undoable(entry.identity.name + " Fader", apps, false, "volume|" + lowerID(entry), [&] {
        if (!ensureRoute(entry)) return;
        // The old level has to be read before the manager stores the new one, since it is the
        // starting point from which the partners' change is worked out. An app without a saved
        // route counts as being at 1.0.
        const auto saved = manager_->settings().preference(entry.routeBundleID());
        const float from = saved ? saved->volume : 1.0f;
        const float to = float(gain);
        manager_->setVolume(entry.routeBundleID(), to, true);
        moveLinkPartners(entry, from, to);
    });
}

// Carries a change of the leading fader over to its link partners. linkMove_ remembers the gesture
// between calls: who leads, where the leader began and where each partner began. Each target is
// worked out from those starting levels and not from the previous step, so rounding does not build
// up during a drag and a partner's offset survives the leader passing through a very low level.
void AudioModel::moveLinkPartners(const AppEntry& entry, float from, float to) {
    // With the command key held the fader moves alone. Dropping the gesture makes the next linked
    // move start from the levels as they are then, instead of pulling the partners back to the old
    // offsets.
    if (commandHeld()) {
        linkMove_.reset();
        return;
    }
    auto style = stripStyles_.find(entry.id());
    if (style == stripStyles_.end() || !style->second.link) {
        linkMove_.reset();
        return;
    }
    const int group = *style->second.link;
    const std::vector<AppEntry> partners = linkPartners(entry);
    if (partners.empty()) return;
    // The gesture window is measured on the uptime clock: a change of the wall clock neither ends nor
    // stretches a gesture.
    const double now = dispatch::uptime();
    LinkMove move;
    // The gesture goes on only for the same leader in the same group and within linkGestureWindow
    // of the last move. Anything else starts a new one, with the leader's level before this change
    // as its reference.
    if (linkMove_ && linkMove_->leader == entry.id() && linkMove_->group == group && now - linkMove_->last < linkGestureWindow &&
        now >= linkMove_->last) {
        move = *linkMove_;
    } else {
        move.leader = entry.id();
        move.group = group;
        move.leaderFrom = from;
        move.last = now;
    }
    for (const AppEntry& partner : partners) {
        // Read again at each use because base and current differ in meaning: base is the level
        // when the partner was first seen in this gesture, current is the level stored now.
        auto savedVolume = [&] {
            const auto saved = manager_->settings().preference(partner.routeBundleID());
            return saved ? saved->volume : 1.0f;
        };
        // Take a partner at 0.8 and a leader going from 1.0 to 0.5 and back to 1.0. The first call
        // stores base 0.8 and follows down; on the second, to equals leaderFrom, so the target is
        // 0.8 itself with no trip through decibels.
        float base;
        if (auto it = move.bases.find(partner.id()); it != move.bases.end())
            base = it->second;
        else
            base = savedVolume();
        move.bases[partner.id()] = base;
        // Back at the gesture's start, a partner is back at exactly its own level.
        const float target = to == move.leaderFrom ? base : LinkGroups::follow(base, move.leaderFrom, to);
        const float current = savedVolume();
        // Tiny differences are skipped, and the size test comes first so that ensureRoute is not
        // called for a partner that would not move.
        if (std::fabs(target - current) > smallestPartnerChange && ensureRoute(partner))
            manager_->setVolume(partner.routeBundleID(), target, true);
    }
    // The window is counted from the latest move, not from the start, so a slow drag stays one
    // gesture for as long as its steps keep coming.
    move.last = now;
    linkMove_ = std::move(move);
    setNeedsRefresh();
}

void AudioModel::setBalance(double balance, const AppEntry& entry) {
    undoable(entry.identity.name + " Balance", only(entry), false, "balance|" + lowerID(entry), [&] {
        if (ensureRoute(entry)) manager_->setBalance(entry.routeBundleID(), float(balance), true);
    });
}

// The output's name is looked up only for the title of the undo step, with "Output" as the
// fallback when the uid is not among the entry's outputs.
void AudioModel::setOutputVolume(double gain, const std::string& outputUID, const AppEntry& entry) {
    std::string outputName = "Output";
    for (const auto& o : entry.outputs())
        if (o.uid == outputUID) {
            outputName = o.name;
            break;
        }
    // Leaving before undoable keeps a left-out app from adding an undo step that would change
    // nothing.
    if (leftOut(entry)) return;
    undoable(outputName + " Level for " + entry.identity.name, only(entry), false,
             "outputVolume|" + lowerID(entry) + "|" + outputUID,
             [&] { manager_->setOutputVolume(entry.routeBundleID(), outputUID, float(gain), true); });
}

// MuteMode::never lets the app's own sound through to its usual output beside the routed one;
// whenTapped silences it there while it is being captured. An app without a saved preference has
// no mute mode to change, so nothing happens.
void AudioModel::setAlsoPlaysOnUsualOutput(bool on, const AppEntry& entry) {
    if (!manager_->settings().preference(entry.routeBundleID())) return;
    undoable(entry.identity.name + " " + (on ? "Also Plays" : "Stops Playing") + " on Usual Output", only(entry), false,
             std::nullopt, [&] {
                 manager_->setMuteMode(entry.routeBundleID(), on ? MuteMode::never : MuteMode::whenTapped);
                 refresh();
             });
}

EqualizerSetting AudioModel::equalizerSetting(const AppEntry& entry, const std::optional<std::string>& outputUID) const {
    return outputUID ? manager_->equalizerSetting(entry.routeBundleID(), *outputUID)
                     : manager_->equalizerSetting(entry.routeBundleID());
}

// Goes from the specific to the general: the rate of this output, then the app's rate, then the
// fixed fallback. Callers therefore get a rate even when the manager reports none.
double AudioModel::equalizerSampleRate(const AppEntry& entry, const std::optional<std::string>& outputUID) const {
    if (outputUID)
        if (auto rate = manager_->equalizerSampleRate(entry.routeBundleID(), *outputUID)) return *rate;
    if (auto rate = manager_->equalizerSampleRate(entry.routeBundleID())) return *rate;
    return fallbackEqualizerRate;
}

std::optional<EqualizerCompare> AudioModel::equalizerCompare(const AppEntry& entry, const std::string& outputUID) const {
    return manager_->equalizerCompare(entry.routeBundleID(), outputUID);
}

ChannelMode AudioModel::channelMode(const std::string& outputUID, const AppEntry& entry) const {
    const auto saved = manager_->settings().preference(entry.routeBundleID());
    return saved ? saved->channelModeFor(outputUID) : ChannelMode::stereo;
}

std::optional<Crossover> AudioModel::crossover(const std::string& outputUID, const AppEntry& entry) const {
    const auto saved = manager_->settings().preference(entry.routeBundleID());
    return saved ? saved->crossoverFor(outputUID) : std::nullopt;
}

// The common end of the equalizer edits that go through undoable: it stores the setting and turns
// a refusal into a notice. It opens no undo step itself, so callers wrap it, and setBassNow can
// call it once per output within a single step.
void AudioModel::setEqualizerNow(const EqualizerSetting& setting, const std::optional<std::string>& outputUID,
                                 const AppEntry& entry) {
    const std::string& id = entry.routeBundleID();
    const std::string& name = entry.identity.name;
    if (leftOut(entry)) return;
    const bool hadRoute = manager_->settings().preference(id).has_value();
    // A flat setting for an app with no saved route would change nothing audible, so the manager
    // is not asked.
    if (!hadRoute && setting.isFlat()) return;
    // A single output can be addressed only if the app already has a saved route. Without one, a
    // given outputUID is passed over and the setting is stored for the app as a whole.
    if (hadRoute && outputUID) {
        if (manager_->setEqualizer(setting, id, *outputUID, name, true)) return;
    } else {
        if (manager_->setEqualizer(setting, id, name, hadRoute)) {
            // A first equalizer setting gives the app a saved route, so its row has to be rebuilt.
            if (!hadRoute) setNeedsRefresh();
            return;
        }
        // For a new app, a full list is reported as the reason for the refusal. This is tested
        // before the general notice below, which would otherwise blame the app.
        if (!hadRoute && manager_->settings().isFull()) {
            setNotice(Notice("Quillotone remembers up to " + std::to_string(Settings::maxInputs) +
                                 " apps, and that many are set up. Forget one to equalize " + name + ".",
                             false));
            setNeedsRefresh();
            return;
        }
    }
    setNotice(Notice(name + " is part of the system's own audio and can't be equalized.", false));
    if (!hadRoute) setNeedsRefresh();
}

void AudioModel::setEqualizer(const EqualizerSetting& setting, const std::optional<std::string>& outputUID,
                              const AppEntry& entry) {
    undoable(entry.identity.name + " Equalizer", only(entry), false,
             "eq|" + lowerID(entry) + "|" + outputUID.value_or("*"), [&] { setEqualizerNow(setting, outputUID, entry); });
}

// Passing no output selects the app-wide path in setEqualizerNow, whichever speaker the setting
// was copied from.
void AudioModel::copyEqualizerToAllOutputs(const EqualizerSetting& setting, const AppEntry& entry) {
    undoable("Copy Equalizer to All Outputs of " + entry.identity.name, only(entry), false, std::nullopt, [&] {
        setEqualizerNow(setting, std::nullopt, entry);
        setNeedsRefresh();
    });
}

void AudioModel::applyPreset(const EqualizerPreset& preset, const std::optional<std::string>& outputUID,
                             const AppEntry& entry) {
    undoable(entry.identity.name + " Equalizer Preset", only(entry), false, std::nullopt, [&] {
        // The preset is applied on top of the current setting, which is read inside the action and
        // from the same scope, output or whole app, that is then written.
        setEqualizerNow(equalizerSetting(entry, outputUID).applying(preset), outputUID, entry);
    });
}

void AudioModel::setBass(float db, const AppEntry& entry) {
    undoable(entry.identity.name + " Bass", only(entry), false, "bass|" + lowerID(entry), [&] { setBassNow(db, entry); });
}

// Sets the bass on each output separately, starting from that output's own effective equalizer, so
// speakers with different curves keep them. An entry without outputs has only the app-wide setting
// to change.
void AudioModel::setBassNow(float db, const AppEntry& entry) {
    const std::vector<RouteOutput> outputs = entry.outputs();
    if (outputs.empty()) {
        EqualizerSetting s = manager_->equalizerSetting(entry.routeBundleID());
        s.bassDB = db;
        setEqualizerNow(s, std::nullopt, entry);
        return;
    }
    for (const auto& o : outputs) setEqualizerNow(withBass(o.effectiveEqualizer(), db), o.uid, entry);
}

void AudioModel::setBass(float db, const std::string& outputUID, const AppEntry& entry) {
    undoable(entry.identity.name + " Bass (one speaker)", only(entry), false,
             "bass|" + lowerID(entry) + "|" + outputUID, [&] {
                 setEqualizerNow(withBass(manager_->equalizerSetting(entry.routeBundleID(), outputUID), db), outputUID,
                                 entry);
             });
}

void AudioModel::setChannelMode(ChannelMode mode, const std::string& outputUID, const AppEntry& entry) {
    undoable(entry.identity.name + " " + std::string(title(mode)) + " on one speaker", only(entry), false, std::nullopt,
             [&] {
                 manager_->setChannelMode(entry.routeBundleID(), outputUID, mode);
                 setNeedsRefresh();
             });
}

void AudioModel::setCrossover(const std::optional<Crossover>& crossover, const std::string& outputUID,
                              const AppEntry& entry) {
    undoable(entry.identity.name + " crossover on one speaker", only(entry), false, std::nullopt, [&] {
        manager_->setCrossover(entry.routeBundleID(), outputUID, crossover);
        setNeedsRefresh();
    });
}

// Works out what will be heard together with the new comparison state, and stores both in one
// manager call so the two cannot drift apart. It goes past undoable, so switching slots adds no
// undo step. The result is the manager's answer.
bool AudioModel::selectEqualizerSlot(bool b, const std::string& outputUID, const AppEntry& entry) {
    const std::string& id = entry.routeBundleID();
    auto [heard, compare] =
        EqualizerCompare::selecting(b, manager_->equalizerSetting(id, outputUID), manager_->equalizerCompare(id, outputUID));
    return manager_->setEqualizer(heard, compare, id, outputUID);
}

bool AudioModel::copyEqualizerAToB(const std::string& outputUID, const AppEntry& entry) {
    const std::string& id = entry.routeBundleID();
    auto [heard, compare] =
        EqualizerCompare::copyingAToB(manager_->equalizerSetting(id, outputUID), manager_->equalizerCompare(id, outputUID));
    return manager_->setEqualizer(heard, compare, id, outputUID);
}

// Offers the app's category only if PresetSuggestion agrees, given the setting now heard and
// whether the user has dismissed the suggestion for this app.
std::optional<AppCategory> AudioModel::presetSuggestion(const AppIdentity& identity, const EqualizerSetting& heard) const {
    const std::optional<AppCategory> category = identity.category();
    if (!PresetSuggestion::shouldOffer(category, heard, dismissedSuggestions_.count(identity.id()) > 0))
        return std::nullopt;
    return category;
}

std::optional<std::string> AudioModel::presetSuggestionSentence(const AppIdentity& identity) const {
    // The question is asked as if the app were flat, so the current equalizer has no say here; the
    // category and an earlier dismissal decide.
    const std::optional<AppCategory> category = presetSuggestion(identity, EqualizerSetting::flat());
    if (!category) return std::nullopt;
    const std::optional<EqualizerPreset> preset = suggestedPreset(*category);
    if (!preset) return std::nullopt;
    return "Suggested equalizer for " + identity.name + ": " + preset->name + " (" + std::string(reason(*category)) +
           "). Nothing is changed until you choose it in the equalizer.";
}

// Works on a copy and hands it to the setter, then writes the same set to the preferences so that
// the published and stored values agree. Dismissing an app twice changes nothing.
void AudioModel::dismissPresetSuggestion(const AppIdentity& identity) {
    std::set<std::string> dismissed = dismissedSuggestions_;
    dismissed.insert(identity.id());
    setDismissedSuggestions(dismissed);
    ModelPreferences::setStringArray(*preferences_, dismissedSuggestionsKey, dismissed);
}

void AudioModel::openEqualizer(const AppEntry& entry, const std::optional<std::string>& outputUID) {
    // The output is chosen before setEqualizerFor, so whatever reacts to the new entry already
    // finds it. With none given, the entry's first output is taken; an entry without outputs
    // leaves it empty, which means the app as a whole.
    equalizerOutputUID = outputUID;
    if (!equalizerOutputUID) {
        const auto outputs = entry.outputs();
        if (!outputs.empty()) equalizerOutputUID = outputs.front().uid;
    }
    setEqualizerFor(entry);
}

}  // namespace quill
