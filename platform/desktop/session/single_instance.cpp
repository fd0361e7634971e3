/*
 * Keeps one running copy per user with a file lock, and lets later copies reach the first through
 * a local socket. The constructor settles the folder, then claim takes the lock and, as primary,
 * starts the server whose connections go to accept. A secondary copy calls notifyPrimary instead,
 * which needs no claim of its own and blocks until the line is sent or time runs out.
 */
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

#include <cerrno>
#include <cstring>

namespace quill::desktop {

SingleInstance::SingleInstance(const QString& bundleID, QString folder, QObject* parent)
    : QObject(parent), bundleID_(bundleID), folder_(std::move(folder)) {
    // When no folder qualifies, folder_ stays empty, which claim answers with refused.
    if (folder_.isEmpty()) folder_ = runtimeFolder(&problem_).value_or(QString());
}

SingleInstance::~SingleInstance() {
    // The server closes while the lock is still held, so a new copy cannot start listening at the
    // same path in between.
    if (server_) server_->close();
    if (lockFD_ >= 0) ::close(lockFD_);  // releases the lock; the file stays for the next copy
}

namespace {

// Empty when `path` is a folder, not a link, that this user owns and that no one else may enter.
QString privateFolderProblem(const QString& path) {
    // lstat examines the path itself, where stat would follow a link and hide it from the check
    // below.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(info.st_mode)) return QStringLiteral("is a symbolic link, not a folder");
    if (!S_ISDIR(info.st_mode)) return QStringLiteral("is not a folder");
    if (info.st_uid != ::getuid()) return QStringLiteral("belongs to another user");
    // Masks the group and other bits: 0755 leaves 055 and is refused, 0700 leaves 0. The message
    // prints the mode as four octal digits.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("is open to other users (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

}  // namespace

std::optional<QString> SingleInstance::runtimeFolder(QString* problem) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/')) && privateFolderProblem(runtime).isEmpty()) return runtime;
    const QString own = QDir::tempPath() + "/quillotone-" + QString::number(::getuid());
    QString why;
    // A folder that already exists is no error here, but it goes through the same check as a new
    // one.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        why = QStringLiteral("cannot be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    else
        why = privateFolderProblem(own);
    if (why.isEmpty()) return own;
    if (problem != nullptr)
        *problem = QStringLiteral("the lock folder %1 %2; remove it, or set XDG_RUNTIME_DIR to a private folder").arg(own, why);
    return std::nullopt;
}

QString SingleInstance::socketPath() const { return folder_ + "/" + bundleID_ + ".show-window"; }
QString SingleInstance::lockPath() const { return folder_ + "/" + bundleID_ + ".lock"; }

SingleInstance::Role SingleInstance::claim() {
    if (folder_.isEmpty()) return Role::refused;
    const QByteArray path = QFile::encodeName(lockPath());
    // O_NOFOLLOW makes a link at the lock path fail the open, and O_CLOEXEC keeps a program
    // started by this one from inheriting the descriptor and with it the lock.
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
            // A line may arrive in pieces; without its newline yet, the bytes stay buffered until
            // the next readyRead.
            if (!socket->canReadLine()) return;
            const QByteArray line = socket->readLine().trimmed();
            socket->disconnectFromServer();
            if (line == message) emit showRequested();
        });
    }
}

// Uses blocking waits, so it needs no running event loop. True means the bytes were written; no
// reply is awaited.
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
        // Checked only after a failed attempt, so there is at least one try even with zero
        // seconds, and the last try may run past the limit.
        if (clock.elapsed() > waitSeconds * 1000) return false;
        // A connection to a missing socket fails at once, so the pause keeps the loop from
        // spinning.
        QThread::msleep(50);
    }
}

}  // namespace quill::desktop
