#pragma once
// The console's body views over a real model: the small simulated world under virtual time, with a
// radio (660 Hz) beside the player (440 Hz), both playing; the host window owns the console context.
// The devices' recorders tell what the user hears; the widgets get QTest events.

#include "app/kit/state/theme_state.h"
#include "app/console/console_context.h"
#include "tests/app/model/edit_fixture.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace quill::test {

inline constexpr const char* kRadio = "com.example.radio";
inline constexpr double kRadioHz = 660;

class BodyFixture : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, kRadioHz));
        return w;
    }

    void SetUp() override {
        EditFixture::SetUp();
        // The world's named processes are the desktop's running applications.
        for (const auto& p : world().processes)
            if (!p.appName.empty()) running->apps.push_back(app(p.pid, p.bundleID, p.appName));
        ThemeState::shared().setInterface(Interface::current);
        host = std::make_unique<QWidget>();
        host->resize(1200, 900);
        column = new QVBoxLayout(host.get());
        context = new ConsoleContext(host.get());
    }

    void TearDown() override {
        host.reset();
        ThemeState::shared().setInterface(Interface::current);
        EditFixture::TearDown();
    }

    // Shows the host as the active window (shortcuts need one).
    void showHost() {
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }

    // Lays a view out in the host's column, as the console root does.
    template <class View>
    View* put(View* view) {
        column->addWidget(view);
        return view;
    }

    // Virtual time and audio, then the window system's events.
    void settle(double seconds = 0.3) {
        run(seconds, 0.02);
        QApplication::processEvents();
    }

    // The model's refresh as the housekeeping tick makes it, `seconds` apart.
    void refreshAfter(double seconds) {
        run(seconds, 0.02);
        model->refresh();
        QApplication::processEvents();
    }

    // An application starts: its process and its running application.
    void launch(const hal::ProcessSpec& spec) {
        server->addProcess(spec);
        running->apps.push_back(app(spec.pid, spec.bundleID, spec.appName));
        model->refresh();
        settle(0.2);
    }
    // Applications quit.
    void quit(const std::vector<int32_t>& pids) {
        for (int32_t pid : pids) {
            server->removeProcess(process(pid));
            std::erase_if(running->apps, [&](const RunningApplication& a) { return a.pid == pid; });
        }
        model->refresh();
        settle(0.2);
    }

    static void click(QWidget* w, Qt::KeyboardModifiers mods = {}) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
    }

    std::unique_ptr<QWidget> host;
    ConsoleContext* context = nullptr;
    QVBoxLayout* column = nullptr;
};

}  // namespace quill::test
