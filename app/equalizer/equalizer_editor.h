#pragma once
// The equaliser sheet without its widgets: the curve being edited on one output of one application, the
// edits that hand it to the model at once, the reloads that follow the model, and every text, tooltip
// and enabled state the sheet shows. Runs headless on the app model; the sheet (EqualizerSheet) is a
// thin view over it. Main thread only.

#include "app/equalizer/equalizer_laws.h"
#include "app/equalizer/user_preset_store.h"
#include "app/model/audio_model.h"
#include "core/hardware/app_category.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace quill {

class EqualizerEditor : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view spectrumKey = "eqSpectrumOverlay";
    static const std::string helpText;

    struct Suggestion {
        AppCategory category;
        EqualizerPreset preset;
    };

    EqualizerEditor(AudioModel& model, AppEntry entry, UserPresetStore& store, desktop::PreferenceStore& preferences,
                    QObject* parent = nullptr);
    ~EqualizerEditor() override;

    AudioModel& model() const { return model_; }
    UserPresetStore& store() const { return store_; }
    const AppEntry& entry() const { return entry_; }

    // ---- State ----
    const EqualizerSetting& setting() const { return setting_; }
    bool loaded() const { return loaded_; }
    const std::string& outputUID() const { return outputUID_; }
    const std::optional<EqualizerCompare>& compare() const { return compare_; }
    bool showSpectrum() const;
    void setShowSpectrum(bool on);
    bool shown() const { return shown_; }

    // ---- Lifecycle ----
    // The sheet appears: the first time it chooses the output and loads its curve; every time it points
    // the band meters at the application and output.
    void appear();
    // The sheet disappears: the band meters stop.
    void disappear();

    // ---- Edits ----
    float band(int index) const;
    void setBand(int index, float dB);
    float bass() const { return setting_.bassDB; }
    void setBass(float dB);
    float preamp() const { return setting_.preampDB; }
    void setPreamp(float dB);
    void chooseBuiltIn(const EqualizerPreset& preset);
    void chooseSaved(const SavedPreset& preset);
    // Saves the curve as a user preset; false when the store refused the name.
    bool saveCurrent(std::string_view name);
    void trySuggestion();
    void dismissSuggestion();
    void copyToAll();
    void toggleBypass();
    void flat();
    void keyA();
    void keyB();
    void keyAToB();
    void chooseOutput(const std::string& uid);

    // ---- Derived ----
    AppEntry live() const;
    std::vector<RouteOutput> outputChoices() const;
    std::string shownOutputName() const;
    static std::string pickerName(const RouteOutput& output);
    double sampleRate() const;
    std::optional<Suggestion> suggestion() const;
    std::pair<EqualizerSetting, EqualizerSetting> slotPair() const;
    bool slotsDiffer() const;
    BandMeterReading reading(int band) const;
    bool metersLive() const;
    std::vector<float> spectrumLevels() const;

    // ---- Texts ----
    std::string name() const { return entry_.identity.name; }
    std::string subtitle() const;
    bool copyToAllEnabled() const;
    std::string copyToAllTooltip() const;
    std::string bypassLabel() const;
    bool bypassEnabled() const;
    std::string bypassTooltip() const;
    std::string pickerLabel() const;
    std::string pickerTooltip() const;
    std::string pickerAccessibility() const;
    std::string tryLabel() const;
    std::string tryTooltip() const;
    std::string dismissTooltip() const;
    bool hasABKeys() const { return live().preference.has_value(); }
    bool aLit() const { return !(compare_ && compare_->showingB); }
    bool aToBEnabled() const { return compare_.has_value() && slotsDiffer(); }
    std::string aTooltip() const;
    std::string bTooltip() const;
    std::string truthLine() const;
    std::string metersNote() const;
    std::optional<std::string> skippedBandsNote() const;
    static std::optional<std::string> skippedBandsNote(double rate);
    std::string spectrumTooltip() const;

signals:
    // The curve, the output or anything the sheet shows from the model changed.
    void changed();
    // A band-meter tick.
    void metersChanged();

private:
    void commit();
    void forgetFlatName();
    void reloadHeard();
    void setOutput(const std::string& uid);
    void outputsMayHaveChanged();
    void historyApplied();
    void retarget();
    std::vector<std::string> liveOutputUIDs() const;

    AudioModel& model_;
    AppEntry entry_;
    UserPresetStore& store_;
    desktop::PreferenceStore& preferences_;
    EqualizerSetting setting_ = EqualizerSetting::flat();
    bool loaded_ = false;
    std::string outputUID_;
    std::optional<EqualizerCompare> compare_;
    bool shown_ = false;
    std::vector<std::string> seenOutputs_;
};

}  // namespace quill
