// Renders every visualiser scene in every shape, on recorded music and in silence, after three seconds
// of frames at 15 a second, to PNG files for people to look at: visuals_snapshots [folder]
// (default build/snapshots/visuals).

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>

#include "app/visuals/visuals_engine.h"
#include "core/rules/visual_mode.h"
#include "platform/desktop/reduce_motion.h"
#include "tools/recorded_music.h"

namespace {

std::string fileWord(std::string_view text) {
    std::string word;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) word += c;
        else if (c >= 'A' && c <= 'Z') word += static_cast<char>(c - 'A' + 'a');
        else if (!word.empty() && word.back() != '-') word += '-';
    }
    return word;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    quill::desktop::ReduceMotion::setForTesting(false);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/snapshots/visuals");
    QDir().mkpath(folder);

    constexpr int frames = 45;
    const std::vector<quill::VisualsSnapshot> music = quill::tools::recordedMusic(frames / 15.0 + 0.1);
    const QSize size(1040, 720);
    int written = 0;
    for (quill::VisualMode mode : quill::VisualModes::allCases) {
        std::vector<std::string> shapes;
        for (std::string_view s : quill::VisualModes::shapes(mode)) shapes.emplace_back(s);
        if (shapes.empty()) shapes.emplace_back();
        for (const std::string& shape : shapes) {
            for (bool loud : {true, false}) {
                quill::VisualsEngine engine;
                quill::VisualInput input;
                input.settings = quill::VisualSettings(mode, shape);
                quill::VisualFrame frame;
                for (int i = 0; i < frames; ++i) {
                    // The meter store refreshes every 0.05 s; frames come every 1/15 s.
                    const std::size_t tick = std::min(static_cast<std::size_t>(i * 4 / 3), music.size() - 1);
                    input.snapshot = loud ? music[tick] : quill::VisualsSnapshot::empty();
                    frame = engine.prepare(QSizeF(size), i / 15.0, input);
                }
                QImage image(size, QImage::Format_RGB32);
                {
                    QPainter painter(&image);
                    engine.draw(painter, frame, mode);
                }
                std::string name = fileWord(quill::toWord(mode));
                if (!shape.empty()) name += "_" + fileWord(shape);
                name += loud ? "_music" : "_silence";
                const QString path = folder + "/" + QString::fromStdString(name) + ".png";
                if (!image.save(path)) {
                    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d visualiser snapshots in %s\n", written, qPrintable(folder));
    return 0;
}
