#pragma once
// A chord held down acts once. The window system repeats a held key as a release and a press that carry
// one timestamp; Qt marks such a press as a repeat only when both reached it together, so a repeat that
// came in two reads would trigger its chord again. So would the repeats of a key the keyboard still
// counts as down after a press sent as a real key and released as a synthetic one (as xdotool, remote
// desktops and assistive tools can leave it): a minimise or a hide right after the console was shown
// again. This application-wide filter keeps every repeated press away from the chords of the actions
// given to it that do not repeat (QAction::autoRepeat off).

#include <QAction>
#include <QObject>
#include <QPointer>

#include <vector>

class QKeyEvent;

namespace quill {

class HeldChords : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application.
    explicit HeldChords(QObject* parent = nullptr);
    ~HeldChords() override;
    void watch(QAction* action);
    // Whether this press repeats the release just seen: Qt's own mark, or the same key released at the
    // same moment (a real press never shares its release's timestamp; a synthetic one carries none).
    bool repeats(const QKeyEvent& press) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QPointer<QAction>> actions_;
    quint32 releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};

}  // namespace quill
