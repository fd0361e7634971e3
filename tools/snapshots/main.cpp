// Renders every registered page in the four looks to PNG files, offscreen, for people to look at.
#include "tools/snapshots/snapshot.h"

#include "app/kit/state/theme_state.h"
#include "platform/desktop/preference_store.h"
#include "platform/desktop/reduce_motion.h"
#include "platform/dispatch/event_loop.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace quill::snapshots {
// The list is a local static, built on the first call. Pages register while other files' statics
// are being initialised, in an order the language doesn't fix across files, so a plain global
// might not exist yet when the first one arrives.
std::vector<Page>& pages() {
    static std::vector<Page> list;
    return list;
}
}  // namespace quill::snapshots

int main(int argc, char** argv) {
    using namespace quill;
    // Offscreen, on a screen larger than the console window, so the console lays out as a window.
    static const QString screens = QDir::temp().filePath(QStringLiteral("quill-snapshot-screen-%1.json").arg(::getpid()));
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // Any other platform the caller names is left alone, so a run can be sent to a real display.
    if (platform.isEmpty() || platform == "offscreen") {
        QFile file(screens);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "snapshots", "x": 0, "y": 0, "width": 1920, "height": 1200,
                                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.close();
            // Qt reads this variable while QApplication is constructed, so it has to be set before
            // that.
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screens.toLocal8Bit());
        } else {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
    }
    // Never the user's own preferences.
    static desktop::MemoryPreferenceStore preferences;
    // Installed before any page is built, because builders write to the standard store and hand it
    // to their views.
    desktop::Preferences::install(&preferences);
    desktop::ReduceMotion::setForTesting(false);
    static dispatch::EventLoop loop;
    dispatch::install(&loop);
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/snapshots");
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "snapshots: cannot make %s\n", qPrintable(folder));
        return 1;
    }
    struct Look { const char* name; bool sky; Interface choice; };
    const Look looks[] = {
        {"night", false, Interface::current},
        {"sky", true, Interface::current},
        {"night-porcelain", false, Interface::porcelain},
        {"sky-porcelain", true, Interface::porcelain},
    };
    int written = 0;
    for (const auto& page : snapshots::pages()) {
        for (const auto& look : looks) {
            // The look goes in before make(), since builders read ThemeState while they run.
            ThemeState::shared().setSky(look.sky);
            ThemeState::shared().setInterface(look.choice);
            std::unique_ptr<QWidget> widget(page.make());
            widget->resize(page.size);
            // Has to precede show(): the widget then gets its layout and show events without a
            // window appearing.
            widget->setAttribute(Qt::WA_DontShowOnScreen);
            widget->show();
            // Delivers the layout and update events show() posted, so the picture isn't taken half
            // laid out.
            QApplication::processEvents();
            const QString path = folder + "/" + QString::fromStdString(page.name) + "-" + look.name + ".png";
            // A page "setup-done" gives setup-done-night.png, setup-done-sky.png,
            // setup-done-night-porcelain.png and setup-done-sky-porcelain.png. The first failed
            // save ends the run with exit code 1.
            if (!widget->grab().save(path)) {
                std::fprintf(stderr, "snapshots: cannot write %s\n", qPrintable(path));
                return 1;
            }
            ++written;
        }
    }
    QFile::remove(screens);
    std::printf("snapshots: %d pictures in %s\n", written, qPrintable(folder));
    return 0;
}
