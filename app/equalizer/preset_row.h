#pragma once
// The preset keys of the equaliser sheet: a key per built-in preset but Flat, one per saved preset (its
// right-click menu deletes it from the store), and SAVE…, which opens the save popover. The row reports
// choices and names to the sheet and keeps no equaliser state of its own.

#include "app/equalizer/user_preset_store.h"
#include "app/kit/chrome.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

class QHBoxLayout;

namespace quill {

class SavePresetPopover : public QWidget {
    Q_OBJECT
public:
    SavePresetPopover(UserPresetStore& store, const QString& name, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QLabel* note() const { return note_; }
    ConsoleKey* saveKey() const { return save_; }
    ConsoleKey* cancelKey() const { return cancel_; }

    // The note and whether it warns, for the cleaned form of a text.
    static QString noteText(const UserPresetStore& store, const QString& text);
    static bool noteIsWarning(const UserPresetStore& store, const QString& text);
    // A text cut to 24 characters once it grows beyond them.
    static QString typed(const QString& text);

signals:
    void saved(const QString& cleanName);
    void cancelled();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void edited();
    void trySave();
    UserPresetStore& store_;
    QLineEdit* field_;
    QLabel* note_;
    ConsoleKey* cancel_;
    ConsoleKey* save_;
    bool done_ = false;
};

class PresetRow : public QWidget {
    Q_OBJECT
public:
    static const std::vector<EqualizerPreset>& choices();

    PresetRow(UserPresetStore& store, QWidget* parent = nullptr);
    // The sheet's current setting: lights the key of the preset in use.
    void setCurrent(const EqualizerSetting& setting);

    std::function<void(const EqualizerPreset&)> choose;
    std::function<void(const SavedPreset&)> chooseSaved;
    std::function<void(const std::string&)> save;

    const std::vector<ConsoleKey*>& keys() const { return keys_; }
    ConsoleKey* saveKey() const { return saveKey_; }
    SavePresetPopover* popover() const { return popover_; }
    QMenu* contextMenu() const { return menu_; }
    void openSave();
    QString suggestedName() const;
    QString draftName() const { return draftName_; }

private:
    void rebuild();
    void relight();
    void showMenu(ConsoleKey* key, const Uuid& id, QPoint at);
    UserPresetStore& store_;
    EqualizerSetting current_;
    QHBoxLayout* strip_;
    QWidget* stripHost_;
    std::vector<ConsoleKey*> keys_;
    ConsoleKey* saveKey_;
    QPointer<SavePresetPopover> popover_;
    QPointer<QMenu> menu_;
    QString draftName_;
};

}  // namespace quill
