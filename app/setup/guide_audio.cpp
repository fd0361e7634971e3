/*
 * Adapts the application model to the interface the setup guide uses, by forwarding each call
 * without keeping any state of its own.
 */
#include "app/setup/guide_audio.h"

#include "app/model/audio_model.h"

namespace quill {

// Passes the model's signal straight on as the guide's own. The model is held by reference and
// must outlive this object.
AudioModelGuideAudio::AudioModelGuideAudio(AudioModel& model, QObject* parent) : GuideAudio(parent), model_(model) {
    connect(&model_, &AudioModel::outputsChanged, this, &GuideAudio::outputsChanged);
}

std::vector<OutputChoice> AudioModelGuideAudio::outputs() const { return model_.outputs(); }
std::optional<std::string> AudioModelGuideAudio::defaultOutputUID() const { return model_.defaultOutputUID(); }
bool AudioModelGuideAudio::noticeNeedsPermission() const {
    // No notice counts as no permission needed.
    return model_.notice().has_value() && model_.notice()->needsPermission;
}
void AudioModelGuideAudio::retry() { model_.retry(); }
void AudioModelGuideAudio::openPrivacySettings() { model_.openPrivacySettings(); }
void AudioModelGuideAudio::announce(const std::string& text) { model_.announce(text); }

PlatformWords::Desktop AudioModelGuideAudio::desktop() const { return model_.desktop; }

}  // namespace quill
