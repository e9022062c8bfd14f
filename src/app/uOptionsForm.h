#pragma once

#include <QDialog>
#include <QString>

#include <memory>

#include "platform/Settings.h"

namespace Ui {
class OptionsForm;
}
class ClickLabel;

// The options dialog: edits the settings values directly.
class TOptionsForm : public QDialog {
    Q_OBJECT

public:
    explicit TOptionsForm(QWidget* parent = nullptr);
    ~TOptionsForm() override;

    // Puts the four text settings into the four edits.
    void ShowSettings();
    // "Сохранить" (tag 1) takes the edits and the hours box over; "Отмена" shows
    // the settings again. Either closes the dialog.
    void Label3Click(ClickLabel* sender);

protected:
    void showEvent(QShowEvent* event) override;
    // Esc closes the dialog as "Отмена" does; Enter acts as "Сохранить".
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();

    std::unique_ptr<Ui::OptionsForm> ui;
};

extern TOptionsForm* OptionsForm;
