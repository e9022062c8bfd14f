#include "app/uSplash.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QUrl>

#include "Deployment.h"
#include "app/Title.h"
#include "gui/ClickLabel.h"
#include "gui/Resources.h"
#include "gui/Screen.h"
#include "gui/ToolWindow.h"
#include "ui_SplashForm.h"

TSplashForm* SplashForm = nullptr;

namespace {
const QString AboutCaption = QStringLiteral(" О программе ");

// The picture's white background is not drawn.
QPixmap TransparentPicture(const QString& name) {
    QPixmap picture = QPixmap::fromImage(LoadResourcePicture(name));
    picture.setMask(picture.createMaskFromColor(Qt::white));
    return picture;
}

// The window has no frame: its client area is the whole window.
void CenterAtTopOfScreen(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        window->move(available.center().x() - window->width() / 2, available.top());
    }
}
}  // namespace

TSplashForm::TSplashForm(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SplashForm>()) {
    ui->setupUi(this);
    MakeToolWindow(this, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    ui->Label4->setText(QString::fromUtf16(ApplicationTitle));
    // These labels are placed by their top-left corner and fit their text; the
    // company and product lines keep their designed size.
    for (QLabel* label :
         std::initializer_list<QLabel*>{ui->Label5, ui->Label6, ui->Label1, ui->Label2}) {
        label->adjustSize();
    }
    ui->Image1->setPixmap(TransparentPicture(QStringLiteral("logo")));
    connect(ui->Label1, &ClickLabel::clicked, this, &TSplashForm::Label1Click);
    connect(ui->Label6, &ClickLabel::clicked, this, &TSplashForm::Label6Click);
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::ShowLoadingMode() {
    LoadingMode = true;
    show();
}

void TSplashForm::ShowStoreWaitMode() {
    StoreWaitMode = true;
    show();
}

void TSplashForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TSplashForm::FormShow() {
    const bool notice = LoadingMode || StoreWaitMode;
    if (StoreWaitMode) {
        // A locked store asks for its password in a prompt in the middle of the
        // screen, which the notice of the wait must not cover.
        CenterAtTopOfScreen(this);
    } else {
        CenterOnScreen(this);
    }
    ui->GroupBox2->setVisible(notice);
    ui->Label2->setVisible(!StoreWaitMode);
    ui->StoreWaitLabel->setVisible(StoreWaitMode);
    ui->Label5->setVisible(!notice);
    ui->GroupBox1->setTitle(notice ? QString() : AboutCaption);
    LoadingMode = false;
    StoreWaitMode = false;
}

void TSplashForm::Label1Click() { close(); }

void TSplashForm::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        ui->Label1->isVisible()) {
        Label1Click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TSplashForm::Label6Click() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf16(Deployment::SiteAddress)));
}
