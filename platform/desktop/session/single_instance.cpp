#include "platform/desktop/session/single_instance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::desktop {

SingleInstance::SingleInstance(const QString& bundleID, QString folder, QObject* parent)
    : QObject(parent), bundleID_(bundleID), folder_(folder.isEmpty() ? runtimeFolder() : std::move(folder)) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
    if (lockFD_ >= 0) ::close(lockFD_);  // releases the lock; the file stays for the next copy
}

QString SingleInstance::runtimeFolder() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists()) return runtime;
    const QString own = QDir::tempPath() + "/quillotone-" + QString::number(::getuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    return own;
}

QString SingleInstance::socketPath() const { return folder_ + "/" + bundleID_ + ".show-window"; }
QString SingleInstance::lockPath() const { return folder_ + "/" + bundleID_ + ".lock"; }

SingleInstance::Role SingleInstance::claim() {
    const QByteArray path = QFile::encodeName(lockPath());
    lockFD_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFD_ < 0) return Role::failed;
    if (::flock(lockFD_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFD_);
        lockFD_ = -1;
        return Role::secondary;
    }
    // The lock is ours: a socket left by a copy that crashed is stale.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) return Role::primary;  // runs, but cannot be called
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::primary;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; anything longer or different is ignored.
            if (socket->bytesAvailable() > 64) {
                socket->abort();
                return;
            }
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine().trimmed();
            socket->disconnectFromServer();
            if (line == message) emit showRequested();
        });
    }
}

bool SingleInstance::notifyPrimary(double waitSeconds) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(QByteArray(message) + "\n");
            const bool sent = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return sent;
        }
        if (clock.elapsed() > waitSeconds * 1000) return false;
        QThread::msleep(50);
    }
}

}  // namespace quill::desktop
