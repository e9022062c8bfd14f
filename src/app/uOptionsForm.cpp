#include "app/uOptionsForm.h"

#include <QKeyEvent>
#include <QLabel>

#include <algorithm>

#include "platform/Application.h"
#include "platform/ClickLabel.h"
#include "platform/Screen.h"
#include "platform/SecretStore.h"
#include "platform/ToolWindow.h"
#include "ui_OptionsForm.h"

TOptionsForm* OptionsForm = nullptr;

namespace {
constexpr int MinHours = -12;
constexpr int MaxHours = 12;

// A box centres its text in its height; the label beside it, placed by its top-left
// corner, draws its text at its top. The label keeps its place and its text moves
// down to stand level with the box's.
void LevelWithBox(QLabel* label, const QWidget* box) {
    const int textTop = box->y() + (box->height() - label->fontMetrics().height() + 1) / 2;
    label->setContentsMargins(0, std::max(0, textTop - label->y()), 0, 0);
    label->adjustSize();
}
}  // namespace

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::OptionsForm>()) {
    ui->setupUi(this);
    MakeToolWindow(this);
    // The labels are placed by their top-left corner and fit their text.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->adjustSize();
    }
    LevelWithBox(ui->Label1, ui->Edit1);
    LevelWithBox(ui->Label2, ui->Edit2);
    LevelWithBox(ui->Label5, ui->Edit3);
    LevelWithBox(ui->Label6, ui->Edit4);
    LevelWithBox(ui->Label7, ui->ComboBox1);
    connect(ui->Label3, &ClickLabel::clicked, this, &TOptionsForm::Label3Click);
    connect(ui->Label4, &ClickLabel::clicked, this, &TOptionsForm::Label3Click);
    FormCreate();
}

TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::FormCreate() {
    setWindowTitle(TApplication::Title() + QStringLiteral(" Настройки"));
    ShowSettings();
    setWindowFlag(Qt::WindowStaysOnTopHint);
    ui->ComboBox1->clear();
    for (int hours = MinHours; hours <= MaxHours; ++hours) {
        ui->ComboBox1->addItem(QString::number(hours));
    }
    // An offset outside the range (a damaged settings file) selects no entry.
    const bool inRange = HoursOffset >= MinHours && HoursOffset <= MaxHours;
    ui->ComboBox1->setCurrentIndex(inRange ? HoursOffset - MinHours : -1);
}

void TOptionsForm::ShowSettings() {
    ui->Edit1->setText(ServerAddress);
    ui->Edit2->setText(ServerPort);
    ui->Edit3->setText(UserLogin);
    ui->Edit4->setText(UserPassword);
}

void TOptionsForm::Label3Click(ClickLabel* sender) {
    if (sender->tag() == 1) {
        const bool serverChanged =
            ServerAddress != ui->Edit1->text() || ServerPort != ui->Edit2->text() ||
            UserLogin != ui->Edit3->text() || UserPassword != ui->Edit4->text();
        ServerAddress = ui->Edit1->text();
        ServerPort = ui->Edit2->text();
        UserLogin = ui->Edit3->text();
        UserPassword = ui->Edit4->text();
        // With no entry selected the offset in force stays.
        if (ui->ComboBox1->currentIndex() >= 0) {
            HoursOffset = ui->ComboBox1->currentIndex() + MinHours;
        }
        close();
        if (serverChanged && OnServerChanged) {
            OnServerChanged();
        }
        return;
    }
    ShowSettings();
    close();
}

QString TOptionsForm::StoreNote() const {
    return StoreNoteLabel && !StoreNoteLabel->isHidden() ? StoreNoteLabel->text() : QString();
}

void TOptionsForm::ShowStoreState() {
    if (!StoreNoteLabel) {
        DesignedHeight = height();
        StoreNoteLabel = new QLabel(
            QStringLiteral("Хранилище паролей недоступно: пароль будет храниться только до "
                           "выхода из программы."),
            this);
        StoreNoteLabel->setObjectName(QStringLiteral("StoreNote"));
        StoreNoteLabel->setWordWrap(true);
        const int width = DesignedHeight > 0 ? this->width() - 2 * StoreNoteMargin : 0;
        StoreNoteLabel->setGeometry(StoreNoteMargin, DesignedHeight, width,
                                    StoreNoteLabel->heightForWidth(width));
    }
    const bool usable = ProcessSecretStore().Usable();
    StoreNoteLabel->setHidden(usable);
    // The form's designed size is fixed; the note adds its own rows below it.
    const int height =
        usable ? DesignedHeight : DesignedHeight + StoreNoteLabel->height() + StoreNoteMargin;
    setFixedHeight(height);
}

void TOptionsForm::showEvent(QShowEvent* event) {
    ShowStoreState();
    QDialog::showEvent(event);
    CenterOnScreen(this);
}

void TOptionsForm::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        Label3Click(ui->Label4);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Label3Click(ui->Label3);
        return;
    }
    QDialog::keyPressEvent(event);
}
