// Mute (an undoable edit that follows the strip's link group), solo, strip looks and the console-wide
// switches for narrow strips, pause and Open at Login.

#include "app/model/audio_model.h"

#include "app/model/model_preferences.h"
#include "core/state/link_groups.h"
#include "core/manager/route_manager.h"

#include <stdexcept>

namespace quill {

bool AudioModel::commandHeld() const { return services_.modifiers && services_.modifiers->commandHeld(); }

// Matches the entry's link group against the ids of all current entries and hands the partners
// back as full entries, in the order LinkGroups::partners() names them. An entry without a saved
// style, or with a style that has no link, has no partners.
std::vector<AppEntry> AudioModel::linkPartners(const AppEntry& entry) const {
    auto style = stripStyles_.find(entry.id());
    if (stripStyles_.empty() || style == stripStyles_.end() || !style->second.link) return {};
    const std::vector<AppEntry> all = allEntries();
    std::vector<std::string> candidates;
    candidates.reserve(all.size());
    for (const auto& e : all) candidates.push_back(e.id());
    std::vector<AppEntry> out;
    for (const auto& key : LinkGroups::partners(entry.id(), candidates, stripStyles_)) {
        for (const auto& e : all)
            if (e.id() == key) {
                out.push_back(e);
                break;
            }
    }
    return out;
}

void AudioModel::setMuted(bool muted, const AppEntry& entry) {
    // Looked up before the edit so that the undo step captures the routes of all strips the edit
    // may touch. With Command held the partners are still captured, though the edit leaves them
    // alone.
    const std::vector<AppEntry> partners = linkPartners(entry);
    std::vector<std::string> apps{entry.routeBundleID()};
    for (const auto& p : partners) apps.push_back(p.routeBundleID());
    undoable((muted ? "Mute " : "Unmute ") + entry.identity.name, apps, false, std::nullopt, [&] {
        // When the strip's own route cannot be had, its partners are not muted either, so the
        // group does not change without the strip that was clicked.
        if (!ensureRoute(entry)) return;
        manager_->setMuted(entry.routeBundleID(), muted);
        if (!commandHeld()) {
            for (const AppEntry& partner : linkPartners(entry)) {
                const auto saved = manager_->settings().preference(partner.routeBundleID());
                // A partner with no saved route, or no saved mute value, counts as unmuted.
                // Unmuting the group therefore skips it (false == false) and asks for no route,
                // while muting goes on to ensureRoute().
                if ((saved && saved->muted.value_or(false)) == muted) continue;
                if (ensureRoute(partner)) manager_->setMuted(partner.routeBundleID(), muted);
            }
        }
        setNeedsRefresh();
    });
}

void AudioModel::toggleSolo(const AppEntry& entry, bool exclusive) {
    if (leftOut(entry)) return;  // soloing it would silence the others, and it would not play alone
    manager_->toggleSolo(entry.routeBundleID(), exclusive);
    // The solo queries below read solo_ and not the manager, so each change made through the
    // manager is followed by this call.
    syncSolo();
}

void AudioModel::clearSolo() {
    manager_->clearSolo();
    syncSolo();
}

void AudioModel::setSoloSafe(bool safe, const AppEntry& entry) {
    manager_->setSoloSafe(entry.routeBundleID(), safe);
    syncSolo();
}

void AudioModel::setRememberSolo(bool remember) {
    manager_->setRememberSolo(remember);
    syncSolo();
}

bool AudioModel::isSoloed(const AppEntry& entry) const { return solo_.isSoloed(entry.routeBundleID()); }

bool AudioModel::isSoloSafe(const AppEntry& entry) const { return solo_.isSafe(entry.routeBundleID()); }

// Judged by the saved route: an entry without one is not reported as silenced, whatever else is
// soloed.
bool AudioModel::isSoloSilenced(const AppEntry& entry) const {
    return entry.preference && solo_.silences(entry.preference->bundleID);
}

StripStyle AudioModel::stripStyle(const AppEntry& entry) const {
    auto it = stripStyles_.find(entry.id());
    return it == stripStyles_.end() ? StripStyle() : it->second;
}

void AudioModel::setStripColour(std::optional<StripColour> colour, const AppEntry& entry) {
    // setStyle() takes the whole style, so the current link is passed along with the new colour;
    // leaving it out would drop the strip from its group. setLink() carries the colour over in the
    // same way.
    manager_->settings().setStyle(StripStyle(colour, stripStyle(entry).link), entry.id());
    const auto& strips = manager_->settings().file().strips;
    if (strips != stripStyles_) setStripStyles(strips);
}

void AudioModel::setLink(std::optional<int> group, const AppEntry& entry) {
    manager_->settings().setStyle(StripStyle(stripStyle(entry).colour, LinkGroups::valid(group)), entry.id());
    const auto& strips = manager_->settings().file().strips;
    // Published only when the stored styles differ from the model's copy, so setting the same
    // group twice announces nothing the second time. The link move below ends in either case.
    if (strips != stripStyles_) setStripStyles(strips);
    linkMove_.reset();
}

void AudioModel::setCompactStrips(bool on) {
    if (compactStrips_ == on) return;
    setCompactStripsValue(on);
    ModelPreferences::setBool(*preferences_, compactStripsKey, on);
}

void AudioModel::setPaused(bool paused) {
    manager_->setPaused(paused);
    log_.info("routing %s", paused ? "paused" : "on");
    refresh();
}

void AudioModel::setLaunchAtLogin(bool on) {
    if (!services_.loginItem) return;
    LoginItem& item = *services_.loginItem;
    // A refusal becomes a notice and the method carries on, because the switch must still be set
    // from the real status below.
    try {
        item.setEnabled(on);
    } catch (const std::exception& error) {
        setNotice(Notice(std::string("Couldn't change Open at Login: ") + error.what(), false));
    }
    if (on && item.status() == LoginItem::Status::requiresApproval) {
        setNotice(Notice("Allow Quillotone among the desktop's autostart applications to finish turning on Open at Login.",
                         false));
        item.openSettings();
    }
    // The switch follows the status the desktop reports, not the value asked for. A login item
    // waiting for approval is not enabled, so the switch shows off although on was requested.
    const bool enabled = item.status() == LoginItem::Status::enabled;
    if (enabled != launchAtLogin_) setLaunchAtLoginValue(enabled);
}

}  // namespace quill
