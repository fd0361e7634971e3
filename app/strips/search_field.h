#pragma once
// The console's small search box: a magnifying glass, a plain text field and, while the field holds
// any text (spaces count), a clear key. Fixed points: 28 high, 9 of margin left and right, type of 12
// points, on a well of radius 7. The caller chooses the width (the strips' search row uses 240). Used by
// the strips area, the set-up sheet, the output chooser and the more-outputs popover.

#include <QAbstractButton>
#include <QWidget>

class QLineEdit;

namespace quill {

class SearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    static constexpr int margin = 9;
    static constexpr int spacing = 6;
    static constexpr double fontSize = 12;

    explicit SearchField(QWidget* parent = nullptr, const QString& prompt = QStringLiteral("Search apps"));

    QString text() const;
    void setText(const QString& text);
    QString prompt() const;
    QLineEdit* field() const { return field_; }
    QAbstractButton* clearKey() const { return clear_; }
    QSize sizeHint() const override { return QSize(240, rowHeight); }

signals:
    void textChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutParts();
    QLineEdit* field_;
    QAbstractButton* clear_;
};

}  // namespace quill
