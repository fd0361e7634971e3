#pragma once
// The strips over a real model: the simulated world under virtual time with a player (440 Hz) routed
// to the built-in speakers and a radio (660 Hz) routed to the USB DAC, both playing. The devices'
// recorders tell what the user hears; the widgets get QTest events.

#include "app/kit/state/theme_state.h"
#include "app/strips/strip_context.h"
#include "tests/app/model/edit_fixture.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace quill::test {

inline constexpr const char* kRadio = "com.example.radio";
inline constexpr double kRadioHz = 660;

class StripFixture : public EditFixture {
protected:
    hal::WorldSpec world() override {
        hal::WorldSpec w = smallWorld();
        w.processes.push_back(processSpec(503, kRadio, "Radio", true, kSpeakers, kRadioHz));
        return w;
    }

    void SetUp() override {
        EditFixture::SetUp();
        ThemeState::shared().setInterface(Interface::current);
        open({route(kPlayer, kSpeakers, "Speakers"), route(kRadio, kUSB, "USB DAC", "Radio")});
        host = std::make_unique<QWidget>();
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(1200, 900);
        host->show();
        context = new StripContext(host.get());
    }

    void TearDown() override {
        host.reset();
        EditFixture::TearDown();
    }

    // Lets the model's deferred refresh run and the audio play on.
    void settle(double seconds = 0.3) { run(seconds); }

    float playerLevel() { return tone(kSpeakers, 0.1, kToneHz); }
    float radioLevel() { return tone(kUSB, 0.1, kRadioHz); }

    static void click(QWidget* w, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(w, Qt::LeftButton, mods, w->rect().center());
    }

    std::unique_ptr<QWidget> host;  // the strips' parent, owner of their context
    StripContext* context = nullptr;
};

}  // namespace quill::test
