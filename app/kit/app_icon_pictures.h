#pragma once
// Pictures of applications' icons. An icon named by a path is a file someone else chose (a .desktop
// file's Icon=): it is read off the main thread with the bounded reader (a regular file of at most 4 MB)
// and decoded there, so a named pipe, a device, a folder or a huge file costs the generic icon, never a
// blocked thread. A plain name (no slash) is looked up in the desktop's icon theme; anything else, such
// as a relative path, is no icon.

#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class QWidget;

namespace quill {

class AppIconPictures : public QObject {
    Q_OBJECT
public:
    static constexpr uint64_t maxFileBytes = uint64_t(4) << 20;
    static constexpr int maxSide = 4096;  // a small file may still promise a huge picture

    // The application-wide loader (made on first use; lives until the application ends).
    static AppIconPictures& shared();

    enum class State { ready, loading, none };
    // The icon `name` at `pixels` square in `out` when ready. Loading: a load has started and `loaded`
    // follows; none: there is no picture, the generic icon stands in.
    State picture(const QString& name, int pixels, QImage* out);
    // Calls `refresh` whenever a load ends, for as long as `widget` lives.
    void whenLoaded(QWidget* widget, std::function<void()> refresh);
    // Waits until no load is under way and delivers what they found (tests and snapshots).
    void finishLoads();

signals:
    void loaded(const QString& name);

private:
    explicit AppIconPictures(QObject* parent);
    void deliver(const QString& name, const QImage& image);
    std::map<QString, std::optional<QImage>> files_;  // nothing while loading; a null image when unusable
    QThreadPool pool_;
};

}  // namespace quill
