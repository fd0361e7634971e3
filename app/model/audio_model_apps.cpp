// The installed-applications scan: one background job at a time, published on the main queue.

#include "app/model/audio_model.h"

namespace quill {

void AudioModel::loadInstalledApps() {
    if (loadingApps_) return;
    loadingApps_ = true;
    std::vector<std::string> further;
    if (services_.running) {
        for (const auto& app : services_.running->list())
            if (app.activationPolicy == ActivationPolicy::regular && app.bundleURL) further.push_back(*app.bundleURL);
    }
    // The model is held weakly: a scan that ends after the model is gone publishes nothing.
    dispatch::backgroundQueue().async([weak = std::weak_ptr(self_), further = std::move(further)] {
        std::vector<AppIdentity> found = AppIdentity::installedApps(further);
        dispatch::mainQueue().async([weak, found = std::move(found)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            AudioModel& model = **self;
            model.setInstalled(std::move(found));
            model.loadingApps_ = false;
            model.refresh();
        });
    });
}

}  // namespace quill
