#pragma once
// The whole content of the visualiser window: the picture (the GPU view for a mode that prefers it once
// the shaders are ready, else the CPU canvas), and over it, while the controls are shown, the wordmark,
// the idle hint and the control panel, fading in and out. Every setting lives in the preferences under
// a "visuals." key and is turned into one clamped VisualSettings at every update; stored values are
// never rewritten by reading, only by the user's picks. Main thread only.

#include <QObject>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_entry.h"
#include "core/rules/visual_settings.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QVBoxLayout;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QSlider;

namespace quill {

class AudioModel;
class MeterStore;
class MetalVisualsRenderer;
class MetalVisualsView;
class VisualsCanvas;
class MusicGlowDriver;
class VisualsState;
namespace desktop { class PreferenceStore; }

// What the visualiser reads of the application; `changed` fires when the lists may have changed.
class VisualsFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The applications playing now, in the model's order.
    virtual std::vector<AppEntry> playing() const = 0;
    // (device UID, name) of each output a live route plays to, by name.
    virtual std::vector<std::pair<std::string, std::string>> visualsOutputs() const = 0;
    // The music glow the colours may follow; none when there is none.
    virtual const MusicGlowDriver* glow() = 0;
signals:
    void changed();
};

// The app model's lists and its music glow.
class ModelVisualsFeed final : public VisualsFeed {
    Q_OBJECT
public:
    explicit ModelVisualsFeed(AudioModel& model, QObject* parent = nullptr);
    std::vector<AppEntry> playing() const override;
    std::vector<std::pair<std::string, std::string>> visualsOutputs() const override;
    const MusicGlowDriver* glow() override;

private:
    AudioModel& model_;
};

namespace VisualsKeys {
inline constexpr const char* mode = "visuals.mode";
inline constexpr const char* palette = "visuals.palette";
inline constexpr const char* cycle = "visuals.cycle";
inline constexpr const char* theme = "visuals.theme";
inline constexpr const char* count = "visuals.count";
inline constexpr const char* detail = "visuals.detail";
inline constexpr const char* symmetry = "visuals.symmetry";
inline constexpr const char* speed = "visuals.speed";
inline constexpr const char* sensitivity = "visuals.sensitivity";
inline constexpr const char* glow = "visuals.glow";
inline constexpr const char* followGlow = "visuals.followGlow";
inline constexpr const char* performance = "visuals.performance";
inline constexpr const char* shapes = "visuals.shapes";
inline constexpr const char* source = "visuals.source";
}  // namespace VisualsKeys

// Slider captions: "<title>  <value>", the value shown from the stored number as it is.
namespace VisualsCaption {
// Rounded half away from zero; a number that is not finite or beyond a million shows as "–".
QString whole(double value);
QString percent(double value);  // value × 100, whole, then "%"
QString times(double value);    // "%.1f×"
}  // namespace VisualsCaption

class VisualsView : public QWidget {
    Q_OBJECT

public:
    static constexpr double fadeSeconds = 0.3;

    VisualsView(AudioModel& model, MeterStore& meters, VisualsState& state, desktop::PreferenceStore& preferences,
                MetalVisualsRenderer& renderer, QWidget* parent = nullptr);
    VisualsView(std::unique_ptr<VisualsFeed> feed, MeterStore& meters, VisualsState& state,
                desktop::PreferenceStore& preferences, MetalVisualsRenderer& renderer, QWidget* parent = nullptr);
    ~VisualsView() override;

    // The settings the picture gets now (clamped).
    VisualSettings settings() const;
    // The theme in effect: the stored one when it names a theme, else the console's look.
    VisualTheme theme() const;
    // The shape in effect for the current mode.
    std::string shape() const;
    // Applications the visualiser can follow: the playing entries with a live route.
    std::vector<AppEntry> sources() const;
    std::optional<std::string> missingSourceLabel() const;
    // A dictionary of strings, or nothing at all.
    static std::map<std::string, std::string> readShapes(const desktop::PreferenceStore& preferences);

    // The bindings' writes, as the pickers make them.
    void pickShape(const std::string& name);
    void pickTheme(VisualTheme theme);
    void pickSource(const std::string& stored);
    void setFreeze(bool freeze);

    // Everything the user works with.
    struct Controls {
        QComboBox* mode = nullptr;
        QWidget* shapeItem = nullptr;
        QComboBox* shape = nullptr;
        QComboBox* colour = nullptr;
        QCheckBox* cycle = nullptr;
        QCheckBox* followGlow = nullptr;
        QWidget* countItem = nullptr;
        QSlider* count = nullptr;
        QLabel* countCaption = nullptr;
        QSlider* detail = nullptr;
        QLabel* detailCaption = nullptr;
        QWidget* symmetryItem = nullptr;
        QSlider* symmetry = nullptr;
        QLabel* symmetryCaption = nullptr;
        QSlider* speed = nullptr;
        QLabel* speedCaption = nullptr;
        QCheckBox* freeze = nullptr;
        std::vector<QAbstractButton*> themes;
        QSlider* sensitivity = nullptr;
        QLabel* sensitivityCaption = nullptr;
        QSlider* glow = nullptr;
        QLabel* glowCaption = nullptr;
        QComboBox* source = nullptr;
        QComboBox* performance = nullptr;
        QPushButton* fullScreen = nullptr;
    };
    const Controls& controls() const { return controls_; }
    QWidget* overlay() const { return overlay_; }
    QWidget* panel() const { return panel_; }
    QLabel* hint() const { return hint_; }
    QWidget* picture() const { return picture_; }
    QWidget* wordmark() const { return wordmark_; }
    bool drawsOnGpu() const { return gpu_ != nullptr; }
    // The overlay's opacity now (fading or settled).
    double overlayOpacity() const;

    // The picture behind one piece of the overlay, frosted, at the piece's size; none before a frame.
    QImage frostedBehind(const QWidget& piece) const;
    static constexpr int backdropMilliseconds = 100;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildOverlay();
    QWidget* labelledSlider(const QString& title, const char* key, VisualSettings::Range range, QSlider*& slider,
                            QLabel*& caption);
    QWidget* picker(const QString& label, int width, QComboBox*& combo);
    void refresh();
    void placeWordmark();
    void refreshPicture(const VisualSettings& settings);
    void refreshControls(const VisualSettings& settings);
    void refreshSources();
    void controlsShownChanged(bool shown);
    void placeOverlay();
    double number(const char* key, double fallback) const;
    std::string text(const char* key, const std::string& fallback) const;
    bool flag(const char* key) const;
    void writeSlider(const char* key, VisualSettings::Range range, int position);
    void takeBackdrop();

    std::unique_ptr<VisualsFeed> feed_;
    MeterStore& meters_;
    VisualsState& state_;
    desktop::PreferenceStore& preferences_;
    MetalVisualsRenderer& renderer_;
    bool freeze_ = false;
    std::map<std::string, std::string> shapeChoice_;
    int preferencesToken_ = 0;
    bool refreshing_ = false;

    QWidget* picture_ = nullptr;
    VisualsCanvas* canvas_ = nullptr;
    MetalVisualsView* gpu_ = nullptr;
    QWidget* overlay_ = nullptr;
    QWidget* wordmark_ = nullptr;
    bool wordmarkPorcelain_ = false;
    QVBoxLayout* wordmarkBox_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* panel_ = nullptr;
    Controls controls_;
    QImage backdrop_;  // the picture's last frame, for the material behind the overlay
    QTimer backdropTimer_;
};

}  // namespace quill
