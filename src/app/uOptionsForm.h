#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "link/ConnectionSettings.h"
#include "platform/LocalClock.h"

namespace Ui {
class OptionsForm;
}
class ClickLabel;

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

protected:
    void showEvent(QShowEvent* event) override;
    // Esc closes the dialog as "Отмена" does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::OptionsForm> ui;
    TConnectionSettings& Settings;
    TLocalClock& Clock;
};

extern TOptionsForm* OptionsForm;
