#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class TraceWizard;
}

// The route wizard: a vehicle, a day and a time span of that day. "Показать"
// sets the route request values. It first offers the last hour up to now; later
// showings keep the times of the last span, on today's date.
class TTraceWizard : public QDialog {
    Q_OBJECT

public:
    explicit TTraceWizard(QWidget* parent = nullptr);
    ~TTraceWizard() override;

    // The box lists the entries; the given one is selected, or the last when -1.
    void FillAvtos(const QStringList& names, int index);
    // The selected entry's identifier, the text before its first blank.
    QString SelectedAvtoID() const;

    void CheckBox1Click();  // "За сегодня"
    void Label4Click();     // "Показать"
    void Label5Click();     // "Отмена"

    // The last showing ended with "Показать" and a vehicle.
    bool TraceAccepted = false;
    // The route asked for: the vehicle (cut to 16 bytes) and the span, local time.
    QByteArray TraceAvtoID;
    double TraceFrom = 0;
    double TraceTo = 0;

protected:
    void showEvent(QShowEvent* event) override;
    // Esc closes the dialog as "Отмена" does; Enter acts as "Показать".
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void ShowLastHour();

    bool ShownBefore = false;
    std::unique_ptr<Ui::TraceWizard> ui;
};

extern TTraceWizard* TraceWizard;
