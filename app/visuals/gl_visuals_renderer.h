#pragma once
// The one object that compiles the visuals' GPU program, once per process and off the main thread,
// and then holds it for every GPU view. Until it is ready Julia, Psychedelic and Lava Lamp draw on the
// CPU; a failed compilation is never retried and leaves them there for good.
//
// The program is linked in a context of Qt's global share group (the application shares its OpenGL
// contexts), so every GPU view's context can use it; a view whose context does not share links its own
// copy from the same text. Where the platform offers no threaded OpenGL the compilation runs on the
// main thread's next turn.
//
// The GPU path draws with OpenGL; its types keep the MetalVisuals names the rest of the system uses.

#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/log/log.h"

class QOffscreenSurface;
class QOpenGLContext;

namespace quill {

struct MetalVisualsError {
    std::string text;
};

class MetalVisualsRenderer : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { unknown, ready, unavailable };
        Kind kind = Kind::unknown;
        std::string text;  // why it is unavailable
        friend bool operator==(const State&, const State&) = default;
    };

    // The outcome of one compilation: a linked program (in `context`'s share group) or the reason.
    struct Outcome {
        unsigned program = 0;
        std::optional<MetalVisualsError> error;
    };
    // A compilation to run instead of the OpenGL one (tests): called once, off the main thread.
    using Build = std::function<Outcome()>;

    static MetalVisualsRenderer& shared();

    explicit MetalVisualsRenderer(Build build = {}, QObject* parent = nullptr);
    ~MetalVisualsRenderer() override;

    // Starts the compilation unless it has finished (either way) or is running. Main thread.
    void warmUp();

    const State& state() const { return state_; }
    bool isReady() const { return state_.kind == State::Kind::ready; }
    bool building() const { return building_; }
    // For the user: why the three GPU modes draw on the CPU; none once ready.
    std::optional<std::string> note() const;

    // The linked program and the context whose share group holds it; set once ready.
    unsigned program() const { return program_; }
    QOpenGLContext* context() const;

    // Tests: blocks until a running background compilation has handed its outcome to the main queue.
    void waitForBackground();

signals:
    void stateChanged();

private:
    Build glBuild();
    void start(Build work);
    void finish(const Outcome& outcome);

    Build build_;
    State state_;
    bool building_ = false;
    unsigned program_ = 0;
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    std::unique_ptr<QThread> thread_;
    log::Logger log_{"visuals"};
};

}  // namespace quill
