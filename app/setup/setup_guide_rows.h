#pragma once
// The setup guide's small pieces, each in both interfaces (porcelain when the stored interface is
// "porcelain", the machined console otherwise; colours follow the sky look when painted): the boxed
// status line of a check, a numbered tip, the page dots and the porcelain wordmark.

#include "app/kit/chrome.h"
#include "app/kit/porcelain.h"
#include "core/rules/onboarding.h"
#include "core/rules/probe_reading.h"

#include <QLabel>
#include <QWidget>

namespace quill {

class StatusRow : public QWidget {
    Q_OBJECT
public:
    StatusRow(const PermissionState& state, bool checking, const QString& grantedText, QWidget* parent = nullptr);
    static QString text(const PermissionState& state, bool checking, const QString& grantedText);
    QString text() const { return label_->text(); }
    // The porcelain mark: its colour and whether it is drawn as a ring (no final answer yet).
    static Color porcelainMark(const PermissionState& state, bool* pending);
    // The machined lamp's colour.
    static Color lampColor(const PermissionState& state);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool porcelain_;
    QLabel* label_;
};

class TipRow : public QWidget {
    Q_OBJECT
public:
    TipRow(int number, const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool porcelain_;
};

class StepDots : public QWidget {
    Q_OBJECT
public:
    explicit StepDots(Onboarding::Step step, QWidget* parent = nullptr);
    static QString label(Onboarding::Step step);
    QSize sizeHint() const override;
    static constexpr double dot = 7;
    static constexpr double spacing = 8;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Onboarding::Step step_;
    bool porcelain_;
};

class SetupPorcelainWordmark : public QWidget {
    Q_OBJECT
public:
    explicit SetupPorcelainWordmark(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Text of at most two lines, aligned trailing; what does not fit ends in an ellipsis.
class TwoLineLabel : public QWidget {
    Q_OBJECT
public:
    TwoLineLabel(const QString& text, const QFont& font, const Color& color, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines shown at this width.
    static QStringList lines(const QString& text, const QFont& font, double width);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    Color color_;
};

// A label in one of the guide's text styles; wraps and never truncates.
QLabel* guideLabel(const QString& text, const QFont& font, const Color& color, QWidget* parent = nullptr);

}  // namespace quill
