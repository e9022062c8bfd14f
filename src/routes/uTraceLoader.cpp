#include "routes/uTraceLoader.h"

#include <QKeyEvent>

#include <algorithm>

#include "gui/Application.h"
#include "gui/ClickLabel.h"
#include "gui/Messages.h"
#include "gui/ToolWindow.h"
#include "platform/DateTime.h"
#include "platform/ShortString.h"
#include "ui_TraceWizard.h"

TTraceWizard* TraceWizard = nullptr;

namespace {
constexpr int MinimumSpanMinutes = 5;
constexpr int MsPerMinute = 60000;
}  // namespace

TTraceWizard::TTraceWizard(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TraceWizard>()) {
    ui->setupUi(this);
    MakeToolWindow(this);
    connect(ui->CheckBox1, &QCheckBox::clicked, this, &TTraceWizard::CheckBox1Click);
    connect(ui->Label4, &ClickLabel::clicked, this, &TTraceWizard::Label4Click);
    connect(ui->Label5, &ClickLabel::clicked, this, &TTraceWizard::Label5Click);
    FormCreate();
}

TTraceWizard::~TTraceWizard() = default;

void TTraceWizard::FormCreate() {
    setWindowTitle(TApplication::Title() + QStringLiteral(" Мастер маршрутов"));
    ShowLastHour();
    ui->GroupBox1->setTitle(QStringLiteral("Время"));
    ui->GroupBox2->setTitle(QStringLiteral("Дата"));
}

// The span most likely to have data: the hour up to the minute now ends, within today.
void TTraceWizard::ShowLastHour() {
    const QDateTime now = DateTime::ToQDateTime(DateTime::Now());
    const int minute = now.time().msecsSinceStartOfDay() / MsPerMinute + 1;
    const QTime end = minute < 24 * 60 ? QTime::fromMSecsSinceStartOfDay(minute * MsPerMinute)
                                       : QTime(23, 59, 59, 999);
    ui->MonthCalendar1->setSelectedDate(now.date());
    ui->DateTimePicker1->setTime(
        QTime::fromMSecsSinceStartOfDay(std::max(0, (minute - 60) * MsPerMinute)));
    ui->DateTimePicker2->setTime(end);
}

void TTraceWizard::CheckBox1Click() {
    const QDateTime now = DateTime::ToQDateTime(DateTime::Now());
    const bool enabled = !ui->CheckBox1->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(ui->DateTimePicker1), static_cast<QWidget*>(ui->DateTimePicker2),
          static_cast<QWidget*>(ui->MonthCalendar1)}) {
        control->setEnabled(enabled);
    }
    ui->MonthCalendar1->setSelectedDate(now.date());
    ui->DateTimePicker1->setTime(QTime(0, 0));
    ui->DateTimePicker2->setTime(QTime(23, 59, 59, 999));
}

void TTraceWizard::FillAvtos(const QStringList& names, int index) {
    ui->ComboBox1->clear();
    ui->ComboBox1->addItems(names);
    ui->ComboBox1->setCurrentIndex(index != -1 ? index : int(names.size()) - 1);
}

QString TTraceWizard::SelectedAvtoID() const {
    if (ui->ComboBox1->currentIndex() < 0) {
        return {};
    }
    const QString entry = ui->ComboBox1->currentText();
    return entry.left(entry.indexOf(u' '));
}

void TTraceWizard::Label4Click() {
    // Moving the focus commits what was typed into a picker.
    if (ui->DateTimePicker1->hasFocus()) {
        ui->DateTimePicker2->setFocus();
    } else if (ui->DateTimePicker2->hasFocus()) {
        ui->DateTimePicker1->setFocus();
    }
    const QDate day = ui->MonthCalendar1->selectedDate();
    const QTime from = ui->DateTimePicker1->time();
    const QTime to = ui->DateTimePicker2->time();
    TraceFrom = DateTime::Encode(day, from);
    TraceTo = DateTime::Encode(day, to);
    if (to <= from) {
        ShowMessage(QStringLiteral("Неправильный временной интервал!"));
        return;
    }
    // Whole minutes, counted on the times of day so that no rounding can cut one off.
    const int minutes = (to.msecsSinceStartOfDay() - from.msecsSinceStartOfDay()) / MsPerMinute;
    if (minutes < MinimumSpanMinutes) {
        const int widen = MinimumSpanMinutes - minutes;
        // From the day and the new time of day, so that rounding never moves a
        // start at midnight into the day before.
        if (from.msecsSinceStartOfDay() >= MinimumSpanMinutes * MsPerMinute) {
            ui->DateTimePicker1->setTime(from.addSecs(-60 * widen));
            TraceFrom = DateTime::Encode(day, ui->DateTimePicker1->time());
        } else {
            ui->DateTimePicker2->setTime(to.addSecs(60 * widen));
            TraceTo = DateTime::Encode(day, ui->DateTimePicker2->time());
        }
    }
    TraceAvtoID = ShortString<16>::FromText(SelectedAvtoID().left(16)).Bytes();
    TraceAccepted = !TraceAvtoID.isEmpty();
    close();
}

void TTraceWizard::Label5Click() {
    TraceAccepted = false;
    close();
}

void TTraceWizard::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A later showing asks for the last span again, of today.
    if (ShownBefore) {
        ui->MonthCalendar1->setSelectedDate(DateTime::ToQDateTime(DateTime::Now()).date());
    }
    ShownBefore = true;
    // Over the centre of the main window.
    // The client areas' centres meet: the frame's size is known only after the first
    // showing, so placing the frame would move the dialog between showings.
    if (const QWidget* main = MainWindow()) {
        QRect area = geometry();
        area.moveCenter(main->geometry().center());
        setGeometry(area);
    }
}

void TTraceWizard::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        Label5Click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Label4Click();
        return;
    }
    QDialog::keyPressEvent(event);
}
