#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

#include "link/ConnectionSettings.h"
#include "platform/LocalClock.h"

namespace Ui {
class OptionsForm;
}
class ClickLabel;
class QLabel;

// The options dialog: edits the window's settings values and its clock directly.
class TOptionsForm : public QDialog {
    Q_OBJECT

public:
    TOptionsForm(TConnectionSettings& settings, TLocalClock& clock, QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // Puts the four text settings into the four edits.
    void ShowSettings();
    // "Сохранить" (tag 1) takes the edits and the hours box over; "Отмена" shows
    // the settings again. Either closes the dialog.
    void Label3Click(ClickLabel* sender);

    // After "Сохранить" that changed the server, its port, the login or the password.
    std::function<void()> OnServerChanged;

    // The note shown under the commands while the secret store cannot be used: the
    // password given is kept for this run alone. Empty while it is hidden.
    QString StoreNote() const;

    static constexpr int StoreNoteMargin = 8;

protected:
    void showEvent(QShowEvent* event) override;
    // Esc closes the dialog as "Отмена" does; Enter acts as "Сохранить".
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    // Found out at every showing: the store may have started or stopped since.
    void ShowStoreState();

    QLabel* StoreNoteLabel = nullptr;
    int DesignedHeight = 0;

    std::unique_ptr<Ui::OptionsForm> ui;
    TConnectionSettings& Settings;
    TLocalClock& Clock;
};

extern TOptionsForm* OptionsForm;
