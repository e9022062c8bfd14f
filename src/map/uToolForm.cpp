#include "map/uToolForm.h"

#include <QKeyEvent>
#include <QLabel>

#include <cmath>
#include <limits>

#include "fleet/uAvtoList.h"
#include "gui/Application.h"
#include "gui/ClickLabel.h"
#include "gui/Screen.h"
#include "gui/ToolWindow.h"
#include "map/KartView.h"
#include "ui_ToolForm.h"

TToolForm* ToolForm = nullptr;

namespace {
// Beyond the range of a float the marker lies at infinity, far outside the picture.
float Narrowed(double value) {
    constexpr float infinity = std::numeric_limits<float>::infinity();
    if (std::abs(value) > std::numeric_limits<float>::max()) {
        return std::signbit(value) ? -infinity : infinity;
    }
    return static_cast<float>(value);
}
// A decimal comma, as Russian writes numbers, read as the point.
QString DecimalPoint(QString typed) { return typed.replace(u',', u'.'); }
}  // namespace

TToolForm::TToolForm(TKartView& kart, const TAvtoList& avtos, QWidget* parent)
    : QDialog(parent), Kart(kart), Avtos(avtos), ui(std::make_unique<Ui::ToolForm>()) {
    ui->setupUi(this);
    MakeToolWindow(this, Qt::WindowStaysOnTopHint);
    // The labels are placed by their top-left corner and fit their text.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    connect(ui->Label3, &ClickLabel::clicked, this, &TToolForm::Label3Click);
}

TToolForm::~TToolForm() = default;

void TToolForm::FormShow() {
    setWindowTitle(TApplication::Title() + QStringLiteral(" Компас"));
    ui->Edit1->clear();
    ui->Edit2->clear();
    ui->Edit1->setFocus();
    ui->Edit1->selectAll();
}

void TToolForm::Label3Click() {
    double x = 0, y = 0;
    if (!Avtos.TextToMap(DecimalPoint(ui->Edit1->text()), DecimalPoint(ui->Edit2->text()), x, y)) {
        return;
    }
    Kart.MarkPoint = {Narrowed(x), Narrowed(y)};
    close();
    // The marker in the middle of the visible area, the scale as it was.
    Kart.CentreOnMap(x, y);
}

void TToolForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
    CenterOnScreen(this);
}

void TToolForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Label3Click();
        return;
    }
    QDialog::keyPressEvent(event);
}
