/*
 * Turns logind's PrepareForSleep signal into the calls of SleepWakeSource. The constructor
 * subscribes on the system bus, and the slot passes the flag on; if either step fails, the object
 * still exists but stays silent.
 */
#include "platform/desktop/session/sleep_wake.h"

#include "platform/log/log.h"

#include <QDBusConnection>
#include <QObject>

namespace quill::desktop {
namespace {

// QObject must be the first base, as moc requires.
class LogindSleepWake final : public QObject, public SleepWakeSource {
    Q_OBJECT
public:
    LogindSleepWake() {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected() ||
            !bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "PrepareForSleep", this, SLOT(changed(bool))))
            log::Logger("app").info("sleep and wake are not watched (no logind on the system bus)");
    }

private slots:
    void changed(bool sleeping) { prepareForSleep(sleeping); }
};

}  // namespace

std::unique_ptr<SleepWakeSource> makeLogindSleepWake() { return std::make_unique<LogindSleepWake>(); }

}  // namespace quill::desktop

#include "logind_sleep_wake.moc"
