#pragma once
// The state behind the calibration sheet: one row per output, the ticked speakers measured one after
// another with a runner after the microphone permission, each speaker's result or failure, and the
// per-speaker delays made from the latencies. Main thread only; signals fire only when a value changed.
//
// Sequences are numbered: begin() and cancel() step the number, and a scheduled next() or a result
// that belongs to another sequence does nothing, so a pause scheduled before a cancel cannot cut into
// a sequence started soon after it.

#include "app/setup/calibration_runner.h"
#include "core/hardware/audio_device.h"
#include "core/rules/speaker_calibration.h"

#include <QObject>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quill {

class CalibrationModel : public QObject {
    Q_OBJECT
public:
    static constexpr double pause = 0.5;  // between two speakers
    static constexpr const char* deniedText =
        "Quillotone can't use the microphone. Allow it in the desktop's sound settings, then try again.";
    static constexpr const char* noMicrophoneText =
        "No microphone to listen with (a Bluetooth microphone is not used: it would drop the headset to call quality).";
    static constexpr const char* fewerThanTwoText = "Fewer than two speakers were measured: nothing to line up.";
    static constexpr const char* notConnectedText = "not connected";

    struct RowState {
        enum class Kind { idle, waiting, measuring, measured, failed };
        Kind kind = Kind::idle;
        SpeakerLatency latency;  // measured
        std::string text;        // failed
        static RowState idle() { return {}; }
        static RowState waiting() { return {Kind::waiting, {}, {}}; }
        static RowState measuring() { return {Kind::measuring, {}, {}}; }
        static RowState measured(SpeakerLatency l) { return {Kind::measured, l, {}}; }
        static RowState failed(std::string t) { return {Kind::failed, {}, std::move(t)}; }
        friend bool operator==(const RowState&, const RowState&) = default;
    };

    struct Row {
        std::string id;    // the output's UID
        std::string name;
        bool ticked = false;
        RowState state;
        friend bool operator==(const Row&, const Row&) = default;
    };

    // A model on its own runner, or on the measurer given (tests).
    explicit CalibrationModel(std::shared_ptr<SpeakerMeasurer> runner = nullptr, QObject* parent = nullptr);
    ~CalibrationModel() override;

    const std::vector<Row>& rows() const { return rows_; }
    bool running() const { return running_; }
    const std::optional<std::string>& message() const { return message_; }
    bool applied() const { return applied_; }

    void load(const std::vector<AudioDevice>& outputs, const std::set<std::string>& inUse);
    bool isTicked(const std::string& uid) const;
    void setTicked(const std::string& uid, bool ticked);
    int tickedCount() const;
    std::map<std::string, int> delays() const;
    std::map<std::string, std::string> names() const;
    bool canApply() const;
    void start();
    void cancel();
    void markApplied(const std::string& summary);
    std::string status(const Row& row) const;

signals:
    void rowsChanged();
    void runningChanged();
    void messageChanged();
    void appliedChanged();

private:
    friend struct CalibrationPreview;
    void begin();
    void next(uint64_t sequence);
    void setRows(std::vector<Row> rows);
    void setRowState(size_t index, RowState state);
    void setRunning(bool running);
    void setMessage(std::optional<std::string> message);
    void setApplied(bool applied);
    static uint32_t defaultInputID();

    std::vector<Row> rows_;
    bool running_ = false;
    std::optional<std::string> message_;
    bool applied_ = false;
    std::shared_ptr<SpeakerMeasurer> runner_;
    std::vector<std::string> queue_;
    std::optional<AudioDevice> microphone_;
    uint64_t sequence_ = 0;
};

}  // namespace quill
