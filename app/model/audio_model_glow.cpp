// The music glow: made on the first read and fed by the meter store's master reading.

#include "app/model/audio_model.h"

#include "app/kit/state/music_glow.h"

namespace quill {

MusicGlowDriver& AudioModel::musicGlow() {
    if (!musicGlow_) setMusicGlow(std::make_shared<MusicGlowDriver>());
    return *musicGlow_;
}

void AudioModel::setMusicGlow(std::shared_ptr<MusicGlowDriver> driver) {
    QObject::disconnect(musicGlowFeed_);
    musicGlow_ = std::move(driver);
    if (!musicGlow_) return;
    musicGlowFeed_ = connect(meters_, &MeterStore::masterChanged, this, [this] {
        if (musicGlow_) musicGlow_->update(meters_->master().left, meters_->master().right);
    });
}

}  // namespace quill
