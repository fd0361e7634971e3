/*
 * Runs the measuring of the ticked speakers as a chain of steps on the main thread. start()
 * settles the microphone permission, begin() picks the microphone and queues the ticked UIDs, and
 * next() takes one UID, measures it and schedules itself again after the pause until the queue is
 * empty. Rows are looked up by UID at each step, and asynchronous answers check that the model
 * still exists before they touch it. The private setters store the new value before they signal,
 * so a slot reads the current state.
 */
#include "app/setup/calibration_model.h"

#include "core/hardware/ca_property.h"
#include "core/hardware/devices.h"
#include "platform/desktop/microphone_access.h"
#include "platform/dispatch/dispatch.h"

#include <QPointer>

#include <cmath>

namespace quill {

// Without a measurer the model makes its own runner, so runner_ is set before any other method
// uses it.
CalibrationModel::CalibrationModel(std::shared_ptr<SpeakerMeasurer> runner, QObject* parent)
    : QObject(parent), runner_(runner ? std::move(runner) : CalibrationRunner::make()) {}

CalibrationModel::~CalibrationModel() { runner_->stop(); }

void CalibrationModel::setRows(std::vector<Row> rows) {
    if (rows_ == rows) return;
    rows_ = std::move(rows);
    emit rowsChanged();
}

void CalibrationModel::setRowState(size_t index, RowState state) {
    if (index >= rows_.size() || rows_[index].state == state) return;
    rows_[index].state = std::move(state);
    emit rowsChanged();
}

void CalibrationModel::setRunning(bool running) {
    if (running_ == running) return;
    running_ = running;
    emit runningChanged();
}

void CalibrationModel::setMessage(std::optional<std::string> message) {
    if (message_ == message) return;
    message_ = std::move(message);
    emit messageChanged();
}

void CalibrationModel::setApplied(bool applied) {
    if (applied_ == applied) return;
    applied_ = applied;
    emit appliedChanged();
}

// Two passes put the outputs in use first and tick them, each group in the order given: A, B, C
// with only B in use gives B, A, C. Earlier ticks and results are dropped. During a sequence the
// call does nothing, so the rows being measured stay.
void CalibrationModel::load(const std::vector<AudioDevice>& outputs, const std::set<std::string>& inUse) {
    if (running_) return;
    std::vector<Row> rows;
    for (bool used : {true, false})
        for (const auto& d : outputs)
            if (inUse.count(d.uid) == (used ? 1u : 0u)) rows.push_back(Row{d.uid, d.name, used, RowState::idle()});
    setRows(std::move(rows));
}

bool CalibrationModel::isTicked(const std::string& uid) const {
    for (const auto& r : rows_)
        if (r.id == uid) return r.ticked;
    return false;
}

void CalibrationModel::setTicked(const std::string& uid, bool ticked) {
    // The queue was filled from the ticks in begin(), so they stay fixed until the sequence ends.
    if (running_) return;
    for (auto& r : rows_) {
        if (r.id != uid) continue;
        if (r.ticked != ticked) {
            r.ticked = ticked;
            emit rowsChanged();
        }
        return;
    }
}

int CalibrationModel::tickedCount() const {
    int n = 0;
    for (const auto& r : rows_) n += r.ticked ? 1 : 0;
    return n;
}

// Only rows both ticked and measured take part, so unticking a measured speaker changes the delays
// without a new measurement.
std::map<std::string, int> CalibrationModel::delays() const {
    std::map<std::string, double> latencies;
    for (const auto& r : rows_)
        if (r.ticked && r.state.kind == RowState::Kind::measured) latencies[r.id] = r.state.latency.median;
    return SpeakerCalibration::delays(latencies);
}

std::map<std::string, std::string> CalibrationModel::names() const {
    std::map<std::string, std::string> out;
    for (const auto& r : rows_) out.emplace(r.id, r.name);
    return out;
}

// One speaker has nothing to be lined up with, so at least two delays are needed. After
// markApplied() this stays false until start() clears the flag.
bool CalibrationModel::canApply() const { return !running_ && !applied_ && delays().size() > 1; }

void CalibrationModel::start() {
    if (running_ || tickedCount() == 0) return;
    setApplied(false);
    setMessage(std::nullopt);
    switch (desktop::MicrophoneAccess::status()) {
        case desktop::MicrophoneAuthorization::authorized: begin(); break;
        case desktop::MicrophoneAuthorization::notDetermined: {
            // The model may be destroyed before the user answers; the guarded pointer is then null
            // and the answer is dropped.
            QPointer<CalibrationModel> self(this);
            desktop::MicrophoneAccess::request([self](bool granted) {
                // The answer comes on another thread: hand it to the main queue.
                dispatch::mainQueue().async([self, granted] {
                    if (!self) return;
                    if (granted) self->begin();
                    else self->setMessage(std::string(deniedText));
                });
            });
            break;
        }
        case desktop::MicrophoneAuthorization::denied:
        case desktop::MicrophoneAuthorization::restricted: setMessage(std::string(deniedText)); break;
    }
}

// A failed read counts as 0, the same as the fallback value, so a missing default input doesn't
// end the sequence with an exception.
uint32_t CalibrationModel::defaultInputID() {
    try {
        return CAProperty::value<uint32_t>(kSystemObject, CAProperty::address(hal::kDefaultInputDevice), 0);
    } catch (const std::exception&) {
        return 0;
    }
}

void CalibrationModel::begin() {
    if (running_) return;  // an answer that arrives after a sequence began elsewhere
    const auto microphone = SpeakerCalibration::chooseMicrophone(Devices::all(), defaultInputID());
    if (!microphone) {
        setMessage(std::string(noMicrophoneText));
        return;
    }
    microphone_ = microphone;
    ++sequence_;
    queue_.clear();
    // The states change in a copy, so the whole reset gives at most one rowsChanged().
    std::vector<Row> rows = rows_;
    for (auto& r : rows) {
        if (r.ticked) queue_.push_back(r.id);
        r.state = r.ticked ? RowState::waiting() : RowState::idle();
    }
    setRows(std::move(rows));
    setRunning(true);
    next(sequence_);
}

// Handles one speaker per call. A speaker that can't be measured is passed over by calling next()
// at once, without the pause; the others continue from the measurer's callback.
void CalibrationModel::next(uint64_t sequence) {
    if (!running_ || sequence != sequence_) return;
    if (queue_.empty() || !microphone_) {
        setRunning(false);
        // Said only when two or more were ticked: with three ticked and one measured the message
        // appears, while a single ticked speaker ends without it.
        if (delays().size() < 2 && tickedCount() >= 2) setMessage(std::string(fewerThanTwoText));
        return;
    }
    const std::string uid = queue_.front();
    queue_.erase(queue_.begin());
    size_t index = 0;
    while (index < rows_.size() && rows_[index].id != uid) ++index;
    if (index == rows_.size()) {
        next(sequence);
        return;
    }
    // Looked up afresh, since the speaker may have been disconnected after the rows were loaded.
    const auto device = Devices::findByUID(uid);
    if (!device) {
        setRowState(index, RowState::failed(notConnectedText));
        next(sequence);
        return;
    }
    setRowState(index, RowState::measuring());
    QPointer<CalibrationModel> self(this);
    // The callback changes the rows directly, so the measurer has to answer on the main thread.
    // The pointer is tested first because the sequence number is read through it.
    runner_->measure(*device, *microphone_, [self, uid, sequence](const CalibrationResult& result) {
        if (!self || sequence != self->sequence_) return;
        size_t i = 0;
        while (i < self->rows_.size() && self->rows_[i].id != uid) ++i;
        if (i == self->rows_.size()) return;
        if (const auto* latency = std::get_if<SpeakerLatency>(&result)) self->setRowState(i, RowState::measured(*latency));
        else self->setRowState(i, RowState::failed(std::get<CalibrationProblem>(result).message));
        dispatch::mainQueue().asyncAfter(pause, [self, sequence] {
            if (self) self->next(sequence);
        });
    });
}

// Stepping the number makes a late result or a scheduled next() void. Rows waiting or being
// measured go back to idle, while finished results and failures stay, so delays() can still use
// them. The rows settle before runningChanged() is sent.
void CalibrationModel::cancel() {
    runner_->stop();
    ++sequence_;
    queue_.clear();
    if (running_) {
        std::vector<Row> rows = rows_;
        for (auto& r : rows)
            if (r.state.kind == RowState::Kind::waiting || r.state.kind == RowState::Kind::measuring) r.state = RowState::idle();
        setRows(std::move(rows));
    }
    setRunning(false);
}

// Only records that the delays were applied; applying them is the caller's task, and the summary
// replaces the current message.
void CalibrationModel::markApplied(const std::string& summary) {
    setApplied(true);
    setMessage(summary);
}

// A median of 0.1834 s is 183.4 ms and gives "183".
static std::string wholeMilliseconds(double seconds) {
    return std::to_string((long long)std::llround(seconds * 1000));  // halves away from zero
}

std::string CalibrationModel::status(const Row& row) const {
    switch (row.state.kind) {
        case RowState::Kind::idle: return row.ticked ? "Ready" : "Not measured";
        case RowState::Kind::waiting: return "Waiting";
        case RowState::Kind::measuring: return "Listening…";
        case RowState::Kind::measured: {
            std::string text = wholeMilliseconds(row.state.latency.median) + " ms measured";
            // The delay depends on the other measured speakers too, so it is worked out anew here;
            // an unticked row has none and shows only its latency.
            const auto d = delays();
            if (auto it = d.find(row.id); it != d.end()) text += ", delay " + std::to_string(it->second) + " ms";
            return text;
        }
        case RowState::Kind::failed: return "Not measured: " + row.state.text;
    }
    return {};
}

}  // namespace quill
