#pragma once
// Small pieces the console's banners, bus, tray and search row share: symbol images as vector drawings
// in a square (the strips' symbols and a few more: "cable.connector", "cable.connector.slash",
// "wave.3.right", "mic", "xmark", "rectangle.split.3x1"; an unknown name draws nothing), and a text
// that wraps to at most a number of lines and ends in an ellipsis when cut. Colours are read when they
// paint, so both follow the look.

#include <QColor>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <functional>

namespace quill {

namespace DeviceGlyphs {
void paint(QPainter& painter, const QString& name, const QRectF& square, const QColor& colour, bool bold = false);
}

// One symbol as a widget of a fixed square; the colour is read when it paints.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    GlyphView(QString name, double side, std::function<QColor()> colour, QWidget* parent = nullptr, bool bold = false);
    const QString& name() const { return name_; }
    QColor colour() const { return colour_ ? colour_() : QColor(Qt::white); }
    void setName(const QString& name);
    void setColour(std::function<QColor()> colour);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString name_;
    std::function<QColor()> colour_;
    bool bold_;
};

// Text in one font, wrapped to at most `maxLines` lines (0: as many as it needs), the last one cut
// with an ellipsis; its height follows its width.
class TextView : public QWidget {
    Q_OBJECT
public:
    TextView(QString text, QFont font, std::function<QColor()> colour, int maxLines = 1, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setColour(std::function<QColor()> colour);
    void setFont(const QFont& font);
    // The lines as drawn at the current width.
    QStringList shownLines() const { return lay(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ != 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList lay(int width) const;
    QString text_;
    QFont font_;
    std::function<QColor()> colour_;
    int maxLines_;
};

}  // namespace quill
