#pragma once
// Made-up strip peaks for the performance harness, standing in for real routes.

#include "core/state/strip_meter_tick.h"

#include <string>

namespace quill::SyntheticMeters {

// "perf.quillotone.strip" and n with at least 3 digits; a negative n counts as 0.
std::string key(int n);
// Every fourth strip (3, 7, 11, ...) is silent.
bool isSilent(int n);
StripPeaks peaks(int count, double time);
// Strip n's peaks at that time (every strip has them; peaks() leaves the silent ones out).
MasterLevel::Channels channels(int n, double time);

}  // namespace quill::SyntheticMeters
