#pragma once
// One running copy per user. The first copy takes an exclusive lock on a file in the user's runtime
// folder (atomic, so two copies started together cannot both win) and listens on a local socket named
// after the bundle identifier + ".show-window", open to this user only. A later copy finds the lock
// taken, sends "show-window" to that socket and exits.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

namespace quill::desktop {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr const char* message = "show-window";

    // `folder`: where the lock and the socket live (the user's runtime folder when empty).
    explicit SingleInstance(const QString& bundleID, QString folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { primary, secondary, failed, refused };
    // Takes the lock and starts listening (primary), or finds another copy holding it (secondary).
    // Refused when the folder for the lock is not this user's private folder (`problem()` says why).
    Role claim();
    // One line naming the lock folder and what is wrong with it; empty when nothing is.
    const QString& problem() const { return problem_; }
    // From a secondary copy: asks the running copy to show its window. Retries for up to `waitSeconds`
    // while the first copy is still starting and not yet listening. True when the message was delivered.
    bool notifyPrimary(double waitSeconds = 3.0);

    QString socketPath() const;
    QString lockPath() const;
    // $XDG_RUNTIME_DIR when it is this user's private folder, else "quillotone-<uid>" under the temporary
    // folder, made here with mode 0700. That folder is used only when it is a folder (not a link) that this
    // user owns and no one else may enter: anyone can make it first, and whoever owns it could hold or
    // replace our lock and stop the program from starting. Otherwise none, and `problem` says why.
    static std::optional<QString> runtimeFolder(QString* problem = nullptr);

signals:
    // A later copy asked for the window.
    void showRequested();

private:
    void accept();
    QString bundleID_;
    QString folder_;
    QString problem_;
    int lockFD_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace quill::desktop
