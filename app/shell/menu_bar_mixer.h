#pragma once
// The menu-bar mixer: the content of the popover under the status item. It lists what is playing and
// the open applications with a saved route, with a level meter, an output menu, a fader and a mute key
// per row; a heading with the routing state and the master meter; a permission warning; and a footer
// of keys (pause, Now Playing, visualiser), the scenes menu, "Open Quillotone" and "Quit". It comes in
// the machined look and, when the "interface" preference is exactly "porcelain", the porcelain look,
// and follows a change of that preference while open.

#include "app/kit/state/color.h"
#include "app/model/app_entry.h"

#include <QAbstractButton>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quill {

class AudioModel;
class MeterStore;
class StripMeterCell;
class RedZoneGlow;
class ConsoleKey;
class LED;
namespace desktop { class PreferenceStore; }

namespace MenuBarInterfaceChoice {
inline constexpr const char* defaultsKey = "interface";
inline constexpr const char* classic = "classic";
inline constexpr const char* porcelain = "porcelain";
// Only the exact text "porcelain" chooses the porcelain look; anything else (or no text) the machined.
bool isPorcelain(const desktop::PreferenceStore& store);
}  // namespace MenuBarInterfaceChoice

namespace MenuBarMixerLogic {
inline const std::string emptyText = "Nothing is playing right now.";
inline const std::string permissionText = "The system isn't letting Quillotone hear apps.";
inline const std::string fixHelp =
    "Open the setup guide: it checks again and notices when it is allowed";
inline const std::string playerHelp = "Open the Now Playing player (Meta+Ctrl+Alt+N)";
inline const std::string scenesHelp = "Recall a scene (Meta+Alt+1 … Meta+Alt+9) or save the console as one";
inline const std::string consoleHelp = "Open the console (Meta+Ctrl+Alt+O)";

std::vector<AppEntry> rows(const AudioModel& model);
bool routingOff(const AudioModel& model);
std::string heading(const AudioModel& model);
std::string pauseTitle(const AudioModel& model);
std::string pauseHelp(const AudioModel& model);
std::string visualsHelp(const AudioModel& model);
std::string sceneTitle(const AudioModel& model);
std::string outputHelp(const AppEntry& entry);
// Height of the rows list: up to five rows show without scrolling.
int listHeight(int rows, bool porcelain);
}  // namespace MenuBarMixerLogic

struct MenuBarMeterColours {
    Color ok, warn, danger;
    std::optional<Color> unlit;
    Color label;
    static MenuBarMeterColours console();
};

// The porcelain popover's own colours, light and dark.
struct PorcelainMenuTokens {
    Color groundStart, groundEnd, bloom, panelTop, panelBottom, text, secondary, hairline, chip, onFill, onText;
    Color keyGlaze[3];
    Color keyShadow, ok, warn, danger;
    static const PorcelainMenuTokens& light();
    static const PorcelainMenuTokens& dark();
    static const PorcelainMenuTokens& current();  // by the sky switch
};

// A row of segments lit from -48 dB (left) to 0 dB (right); the top one `danger`, the one below `warn`.
class MenuBarLevel : public QWidget {
    Q_OBJECT
public:
    MenuBarLevel(std::function<MenuBarMeterColours()> colours, int segments = 8, QWidget* parent = nullptr);
    void setLevel(float level);
    float level() const { return level_; }
    static double threshold(int n, int segments);
    static bool lit(float level, int n, int segments);
    enum class Role { ok, warn, danger };
    static Role role(int n, int segments);
    static void paint(QPainter& painter, const QRectF& rect, float level, int segments, const MenuBarMeterColours& colours);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<MenuBarMeterColours()> colours_;
    int segments_;
    float level_ = 0;
};

class MenuBarMasterMeter : public QWidget {
    Q_OBJECT
public:
    MenuBarMasterMeter(MeterStore& meters, std::function<MenuBarMeterColours()> colours, QWidget* parent = nullptr);
    QString accessibleText() const;

private:
    MeterStore& meters_;
    MenuBarLevel* left_;
    MenuBarLevel* right_;
};

// The output menu under a row's name: "System Default", a divider and every connected output; the
// chosen one carries the check mark.
class MenuBarOutputMenu : public QToolButton {
    Q_OBJECT
public:
    MenuBarOutputMenu(AudioModel& model, QWidget* parent = nullptr);
    void setEntry(const AppEntry& entry);
    // Rebuilds the items from the model (also done each time the menu opens).
    void rebuild();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int chevronRoom = 14;  // the chevron after the label and the space before it
    AudioModel& model_;
    std::optional<AppEntry> entry_;
};

// The row fader: a small horizontal slider over positions 0...1.
class MixerFader : public QWidget {
    Q_OBJECT
public:
    static constexpr double knob = 6;  // radius: the track runs between the knob's centres at the ends
    explicit MixerFader(QWidget* parent = nullptr);
    double position() const { return position_; }
    void setPosition(double position);
    void setTint(const Color& tint) { tint_ = tint; update(); }
    double positionAt(double x) const;
    double xAt(double position) const;
    QSize sizeHint() const override { return QSize(160, 16); }
signals:
    void moved(double position);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void dragTo(double x);
    double position_ = 0.75;
    bool dragging_ = false;
    Color tint_;
};

// A key of the porcelain popover: a pill, a capsule or a round key.
class PorcelainMenuKey : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { pill, capsule, round };
    PorcelainMenuKey(const QString& text, Shape shape, QWidget* parent = nullptr);
    void setLit(bool lit) { lit_ = lit; update(); }
    void setStruck(bool struck) { struck_ = struck; update(); }
    bool lit() const { return lit_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Shape shape_;
    bool lit_ = false;
    bool struck_ = false;
};

// The porcelain row's mute key: a round key with a serif "M", struck through while muted. (The machined
// rows use the strip's own mute key.)
class MixerMuteKey : public QAbstractButton {
    Q_OBJECT
public:
    MixerMuteKey(AudioModel& model, bool porcelain, QWidget* parent = nullptr);
    void setEntry(const AppEntry& entry);
    bool muted() const { return muted_; }
    QSize sizeHint() const override { return QSize(20, 20); }
    static QString tooltip(const AudioModel& model, const AppEntry& entry);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AudioModel& model_;
    bool porcelain_;
    std::optional<AppEntry> entry_;
    bool muted_ = false;
};

class MixerRow : public QWidget {
    Q_OBJECT
public:
    MixerRow(AudioModel& model, const AppEntry& entry, bool porcelain, QWidget* parent = nullptr);
    void setEntry(const AppEntry& entry);
    const AppEntry& entry() const { return entry_; }
    bool live() const;
    MixerFader* fader() const { return fader_; }
    MenuBarOutputMenu* outputMenu() const { return output_; }
    QAbstractButton* muteKey() const { return mute_; }
    MenuBarLevel* level() const { return level_; }
    bool lampOn() const { return lampOn_; }
    Color lampColour() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showReading();
    AudioModel& model_;
    AppEntry entry_;
    bool porcelain_;
    StripMeterCell* cell_;
    QLabel* icon_;
    QLabel* name_;
    QWidget* lamp_;
    MenuBarLevel* level_;
    RedZoneGlow* glow_;
    MenuBarOutputMenu* output_;
    MixerFader* fader_;
    QAbstractButton* mute_;
    bool lampOn_ = false;
    double shownVolume_;
};

class MenuBarMixer : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 340;
    MenuBarMixer(AudioModel& model, std::function<void()> openConsole, std::function<void()> openPlayer,
                 std::function<void()> quit, QWidget* parent = nullptr);
    ~MenuBarMixer() override;
    bool porcelain() const { return porcelain_; }
    const std::vector<MixerRow*>& rows() const { return rows_; }
    QScrollArea* list() const { return list_; }
    QWidget* emptyLabel() const { return empty_; }
    QWidget* warning() const { return warning_; }
    QAbstractButton* pauseKey() const { return pause_; }
    QAbstractButton* playerKey() const { return player_; }
    QAbstractButton* visualsKey() const { return visualsKey_; }
    QAbstractButton* openKey() const { return open_; }
    QAbstractButton* quitKey() const { return quit_; }
    QToolButton* scenesMenu() const { return scenes_; }
    QString headingText() const;
    // Re-reads the model: texts, lit keys, the warning and the rows.
    void sync();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    void syncRows();
    AudioModel& model_;
    std::function<void()> openConsole_, openPlayer_, quitAction_;
    int preferenceToken_ = -1;
    bool porcelain_ = false;
    QWidget* body_ = nullptr;
    QWidget* headingLamp_ = nullptr;
    QLabel* heading_ = nullptr;
    QWidget* warning_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QWidget* empty_ = nullptr;
    QAbstractButton* pause_ = nullptr;
    QAbstractButton* player_ = nullptr;
    QAbstractButton* visualsKey_ = nullptr;
    QAbstractButton* open_ = nullptr;
    QToolButton* scenes_ = nullptr;
    std::vector<MixerRow*> rows_;
    QAbstractButton* quit_ = nullptr;
};

// The popover: a popup window under the status item (at the pointer when the desktop gives no place);
// a click elsewhere closes it.
class MixerPopover : public QWidget {
    Q_OBJECT
public:
    MixerPopover(AudioModel& model, std::function<void()> openConsole, std::function<void()> openPlayer,
                 std::function<void()> quit, QWidget* parent = nullptr);
    MenuBarMixer* mixer() const { return mixer_; }
    void showUnder(std::optional<QRect> item);
signals:
    void closed();

protected:
    void hideEvent(QHideEvent*) override;

private:
    MenuBarMixer* mixer_;
};

}  // namespace quill
