/*
 * Lets the user edit the connection settings and the hour offset of the clock, both held by
 * reference, so a save changes the owner's values directly. The edits are filled once at
 * construction and again on cancel. Mouse clicks on the two command labels and the Enter and Esc
 * keys all end in one handler, which tells save from cancel by the label's tag. Each showing also
 * asks the secret store whether it is usable and sizes the window to match.
 */
#include "app/uOptionsForm.h"

#include <QKeyEvent>
#include <QLabel>

#include <algorithm>

#include "gui/Application.h"
#include "gui/ClickLabel.h"
#include "gui/Screen.h"
#include "gui/SecretStore.h"
#include "gui/ToolWindow.h"
#include "ui_OptionsForm.h"

TOptionsForm* OptionsForm = nullptr;

namespace {
// The hours box lists this range in order, so entry 0 stands for -12 and an offset is its entry's
// index plus MinHours.
constexpr int MinHours = -12;
constexpr int MaxHours = 12;

// A box centres its text in its height; the label beside it, placed by its top-left
// corner, draws its text at its top. The label keeps its place and its text moves
// down to stand level with the box's.
void LevelWithBox(QLabel* label, const QWidget* box) {
    // A box at y 20, 24 high, with a font 15 high puts the text top at 20 + (24 - 15 + 1) / 2 =
    // 25; a label at y 22 then gets a top margin of 3.
    const int textTop = box->y() + (box->height() - label->fontMetrics().height() + 1) / 2;
    label->setContentsMargins(0, std::max(0, textTop - label->y()), 0, 0);
    // The margin takes room inside the label, so its size is fitted again or the text would be cut
    // at the bottom.
    label->adjustSize();
}
}  // namespace

TOptionsForm::TOptionsForm(TConnectionSettings& settings, TLocalClock& clock, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::OptionsForm>()), Settings(settings), Clock(clock) {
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
    const int hours = Clock.HoursOffset;
    // Offset 3 gives index 15; -1 leaves the box with no entry, which the save handler takes as no
    // change.
    ui->ComboBox1->setCurrentIndex(hours >= MinHours && hours <= MaxHours ? hours - MinHours : -1);
}

void TOptionsForm::ShowSettings() {
    ui->Edit1->setText(Settings.ServerAddress);
    ui->Edit2->setText(Settings.ServerPort);
    ui->Edit3->setText(Settings.UserLogin);
    ui->Edit4->setText(Settings.UserPassword);
}

void TOptionsForm::Label3Click(ClickLabel* sender) {
    if (sender->tag() == 1) {
        // Compared before the assignments below, which would make both sides equal. A changed hour
        // offset alone does not count as a server change.
        const bool serverChanged = Settings.ServerAddress != ui->Edit1->text() ||
                                   Settings.ServerPort != ui->Edit2->text() ||
                                   Settings.UserLogin != ui->Edit3->text() ||
                                   Settings.UserPassword != ui->Edit4->text();
        Settings.ServerAddress = ui->Edit1->text();
        Settings.ServerPort = ui->Edit2->text();
        Settings.UserLogin = ui->Edit3->text();
        Settings.UserPassword = ui->Edit4->text();
        // With no entry selected the offset in force stays.
        if (ui->ComboBox1->currentIndex() >= 0) {
            Clock.HoursOffset = ui->ComboBox1->currentIndex() + MinHours;
        }
        close();
        // The callback runs last, when the settings are all stored and the dialog is closed; it
        // may be left unset.
        if (serverChanged && OnServerChanged) {
            OnServerChanged();
        }
        return;
    }
    // The dialog object can be shown again, so text that was typed and dropped must not stay in
    // the edits.
    ShowSettings();
    close();
}

QString TOptionsForm::StoreNote() const {
    // Asks for the label's own hidden flag, not isVisible(), which would also be false whenever
    // the dialog itself is not on screen. Before the first showing there is no label and the note
    // is empty.
    return StoreNoteLabel && !StoreNoteLabel->isHidden() ? StoreNoteLabel->text() : QString();
}

void TOptionsForm::ShowStoreState() {
    if (!StoreNoteLabel) {
        // Taken once, before the height is first changed here; measured later it could include the
        // note's rows, and the form would grow at each showing.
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
    // The height is settled before the window is centred, so the note's rows count in its place on
    // the screen.
    ShowStoreState();
    QDialog::showEvent(event);
    CenterOnScreen(this);
}

void TOptionsForm::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        // Handled here so that Esc also puts the edits back, which QDialog's own handling would
        // not do.
        Label3Click(ui->Label4);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Label3Click(ui->Label3);
        return;
    }
    QDialog::keyPressEvent(event);
}
