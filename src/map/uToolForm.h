#pragma once

#include <QDialog>

#include <memory>

class TAvtoList;
class TKartView;

namespace Ui {
class ToolForm;
}

// The go-to-coordinates dialog: a typed latitude and longitude become the map's
// go-to marker, and the map is redrawn with the view where it was.
class TToolForm : public QDialog {
    Q_OBJECT

public:
    TToolForm(TKartView& kart, const TAvtoList& avtos, QWidget* parent = nullptr);
    ~TToolForm() override;

    // At every showing: the caption, both edits empty, the caret in "Широта".
    void FormShow();
    // "Перейти": a place that is no pair of numbers leaves everything as it was.
    void Label3Click();

protected:
    void showEvent(QShowEvent* event) override;
    // Enter goes as "Перейти" does; Esc closes the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    TKartView& Kart;
    const TAvtoList& Avtos;
    std::unique_ptr<Ui::ToolForm> ui;
};

extern TToolForm* ToolForm;
