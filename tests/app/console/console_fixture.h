#pragma once
// The console over a real model: the simulated world under virtual time with a player (440 Hz) routed
// to the built-in speakers, a radio (660 Hz) routed to the USB DAC and a call app that can start a
// call. The console's root view sits in a host window; widgets get QTest events.

#include "app/console/main_view.h"
#include "app/kit/state/theme_state.h"
#include "app/model/audio_model.h"
#include "tests/app/console/body_fixture.h"
#include "tests/app/model/edit_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

namespace quill::test {

inline constexpr const char* kCall = "com.example.call";

class ConsoleFixture : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, kRadioHz));
        w.processes.push_back(processSpec(504, kCall, "Call", false, kSpeakers, 880));
        return w;
    }

    void SetUp() override {
        EditFixture::SetUp();
        // The world's named processes are the desktop's running applications.
        for (const auto& p : world().processes)
            if (!p.appName.empty()) running->apps.push_back(app(p.pid, p.bundleID, p.appName));
        ThemeState::shared().setInterface(Interface::current);
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio")});
    }

    void TearDown() override {
        view = nullptr;
        host.reset();
        QApplication::processEvents();
        ThemeState::shared().setInterface(Interface::current);
        EditFixture::TearDown();
    }

    // The console's root view in a window of this size.
    MainView& console(QSize size = QSize(1180, 900)) {
        host = std::make_unique<QWidget>();
        host->setAttribute(Qt::WA_DontShowOnScreen);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new MainView(*model, host.get());
        layout->addWidget(view);
        host->resize(size);
        host->show();
        QApplication::processEvents();
        return *view;
    }

    void settle(double seconds = 0.3) {
        run(seconds);
        QApplication::processEvents();
    }

    static void click(QWidget* w, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
    }

    std::unique_ptr<QWidget> host;
    MainView* view = nullptr;
};

}  // namespace quill::test
