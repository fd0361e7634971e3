// Where an application's outputs go when one of them is chosen in the place of the first.

#include "core/state/route_output.h"

#include <algorithm>

namespace quill::RouteOutputs {

RouteOutput takingOver(std::string uid, std::string name, const RouteOutput* replaced) {
    RouteOutput out;
    out.uid = std::move(uid);
    out.name = std::move(name);
    // Without a replaced output these five stay unset, which stands for the defaults.
    if (replaced) {
        out.volume = replaced->volume;
        out.equalizer = replaced->equalizer;
        out.compare = replaced->compare;
        out.channelMode = replaced->channelMode;
        out.crossover = replaced->crossover;
    }
    return out;
}

std::vector<RouteOutput> withFirst(std::vector<RouteOutput> outputs, std::string uid, std::string name) {
    if (outputs.empty()) {
        outputs.push_back(takingOver(std::move(uid), std::move(name), nullptr));
    } else if (outputs.front().uid != uid) {
        auto it = std::find_if(outputs.begin() + 1, outputs.end(), [&](const RouteOutput& o) { return o.uid == uid; });
        if (it != outputs.end()) {
            // A swap, not a rotation: choosing C in A, B, C gives C, B, A. Both entries keep their
            // own stored name and settings, so the `name` argument is not used here.
            std::swap(outputs.front(), *it);
        } else {
            // The old first output leaves the list; only its settings live on, under the new uid
            // and name.
            const RouteOutput replaced = outputs.front();
            outputs.front() = takingOver(std::move(uid), std::move(name), &replaced);
        }
    }
    return outputs;
}

}  // namespace quill::RouteOutputs
