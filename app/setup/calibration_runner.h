#pragma once
// Measures one speaker's latency: plays the click train on the speaker while a microphone records,
// each through an IO callback of its own, relates the two clocks through the host times of their
// first buffers, and finds the clicks in the recording on the background queue. Main thread only,
// apart from the two IO callbacks; free of Qt, so it runs headless and under the sanitizers.
//
// The callbacks share four 64-bit cells with the main thread, one writer each, and touch nothing else
// but the train and the recording, which are allocated before either device starts and freed only
// after both callbacks are destroyed. A cell that tells how much of a buffer is valid is stored with
// release and read with acquire, so the samples it counts are visible before the count.

#include "core/hardware/audio_device.h"
#include "core/rules/calibration_problem.h"
#include "core/rules/speaker_calibration.h"
#include "platform/audioserver/audio_server.h"
#include "platform/log/log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quill {

using CalibrationResult = std::variant<SpeakerLatency, CalibrationProblem>;

// What the calibration model needs of a runner; tests give the model a fake.
class SpeakerMeasurer {
public:
    using Done = std::function<void(const CalibrationResult&)>;
    virtual ~SpeakerMeasurer() = default;
    // Calls done once on the main thread unless a later measure or stop supersedes the run; failures
    // found before anything plays may be reported before measure returns.
    virtual void measure(const AudioDevice& speaker, const AudioDevice& microphone, Done done) = 0;
    virtual void stop() = 0;
};

class CalibrationRunner final : public SpeakerMeasurer, public std::enable_shared_from_this<CalibrationRunner> {
public:
    static constexpr double preRoll = 0.3;      // microphone first, then the speaker
    static constexpr double settle = 0.2;       // after the train before finishing
    static constexpr double recordMargin = 0.5;
    static constexpr double fallbackRate = 48000;

    static std::shared_ptr<CalibrationRunner> make();
    ~CalibrationRunner() override;
    CalibrationRunner(const CalibrationRunner&) = delete;
    CalibrationRunner& operator=(const CalibrationRunner&) = delete;

    void measure(const AudioDevice& speaker, const AudioDevice& microphone, Done done) override;
    void stop() override;
    bool isRunning() const { return outProc_.has_value() || inProc_.has_value(); }

    // A device's nominal rate, or 48 kHz when it cannot be read or makes no sense.
    static double usableRate(uint32_t deviceID);

    struct Cells {
        std::atomic<uint64_t> framesPlayed{0};   // written by the speaker's callback
        std::atomic<uint64_t> outHost{0};        // speaker's first buffer; 0 until then
        std::atomic<uint64_t> recorded{0};       // written by the microphone's callback
        std::atomic<uint64_t> inHost{0};         // microphone's first buffer; 0 until then
    };

private:
    CalibrationRunner();
    void finish(uint64_t g, double inRate, const Done& done);
    void fail(const Done& done, std::string message);
    static void switchOffStreams(uint32_t device, hal::IOProcID proc, hal::FourCharCode scope);

    std::unique_ptr<Cells> cells_;
    std::unique_ptr<float[]> train_;
    size_t trainLength_ = 0;
    std::unique_ptr<float[]> recording_;
    size_t recordCapacity_ = 0;
    uint32_t outDevice_ = 0;
    uint32_t inDevice_ = 0;
    std::optional<hal::IOProcID> outProc_;
    std::optional<hal::IOProcID> inProc_;
    uint64_t generation_ = 0;
    log::Logger log_{"calibration"};
};

}  // namespace quill
