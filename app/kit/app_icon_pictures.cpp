/*
 * Finds application icons by theme name or absolute path and fits them into square images. A theme
 * name is answered at once, while a path starts a load on the pool and gives State::loading. The
 * result returns to this object's thread, where deliver stores it and emits loaded, and the caller
 * then asks again. files_ is used only by picture and deliver, and remembers failures too, so each
 * path is loaded once.
 */
#include "app/kit/app_icon_pictures.h"

#include "platform/files/bounded_file.h"

#include <QBuffer>
#include <QFile>
#include <QCoreApplication>
#include <QIcon>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace quill {

namespace {

// Runs off the main thread: only the bounded reader and the image decoder, both safe there.
QImage decode(const QString& path) {
    const FileBytes read = readBoundedFile(QFile::encodeName(path).toStdString(), AppIconPictures::maxFileBytes);
    if (!read.bytes) return {};
    QByteArray bytes(read.bytes->data(), qsizetype(read.bytes->size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is asked for before decoding, so a picture that is too large is refused before its
    // pixels are read. One whose size cannot be told is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > AppIconPictures::maxSide || size.height() > AppIconPictures::maxSide) return {};
    return reader.read();
}

QImage fitted(const QImage& picture, int pixels) {
    QImage out(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A picture of 200 by 100 in a square of 64 becomes 64 by 32 and is drawn 16 rows down, with
    // transparent bands above and below.
    const QSize size = picture.size().scaled(pixels, pixels, Qt::KeepAspectRatio);
    p.drawImage(QRect((pixels - size.width()) / 2, (pixels - size.height()) / 2, size.width(), size.height()), picture);
    return out;
}

}  // namespace

AppIconPictures::AppIconPictures(QObject* parent) : QObject(parent) { pool_.setMaxThreadCount(2); }

AppIconPictures& AppIconPictures::shared() {
    static AppIconPictures* instance = nullptr;
    if (instance == nullptr) instance = new AppIconPictures(QCoreApplication::instance());
    return *instance;
}

AppIconPictures::State AppIconPictures::picture(const QString& name, int pixels, QImage* out) {
    if (name.isEmpty() || pixels <= 0) return State::none;
    if (!name.contains(QLatin1Char('/'))) {
        const QIcon icon = QIcon::fromTheme(name);
        const QPixmap pm = icon.isNull() ? QPixmap() : icon.pixmap(pixels, pixels);
        if (pm.isNull()) return State::none;
        *out = fitted(pm.toImage(), pixels);
        return State::ready;
    }
    if (!name.startsWith(QLatin1Char('/'))) return State::none;
    auto it = files_.find(name);
    if (it == files_.end()) {
        // The empty entry marks the load as under way, so asking again before it ends does not
        // start a second one.
        files_.emplace(name, std::nullopt);
        pool_.start([this, name] {
            const QImage image = decode(name);
            // Queued to this object's thread, so the worker never touches files_.
            QMetaObject::invokeMethod(this, [this, name, image] { deliver(name, image); }, Qt::QueuedConnection);
        });
        return State::loading;
    }
    // No value means still loading; a null image means the load failed, and it is not tried again.
    if (!it->second) return State::loading;
    if (it->second->isNull()) return State::none;
    *out = fitted(*it->second, pixels);
    return State::ready;
}

void AppIconPictures::deliver(const QString& name, const QImage& image) {
    // Stored before the signal, so a slot that calls picture finds the result.
    files_[name] = image;
    emit loaded(name);
}

void AppIconPictures::whenLoaded(QWidget* widget, std::function<void()> refresh) {
    // The widget is the connection's context, so the callback ends with it. It runs after every
    // load, whichever path was loaded.
    connect(this, &AppIconPictures::loaded, widget, [refresh = std::move(refresh)] { refresh(); });
}

void AppIconPictures::finishLoads() {
    // Waiting only ensures that the workers have posted their results; sending the posted events
    // then runs deliver for each of them.
    pool_.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

}  // namespace quill
