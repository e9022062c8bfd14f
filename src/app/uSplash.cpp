#include "app/uSplash.h"

#include <QDesktopServices>
#include <QUrl>

#include "Deployment.h"
#include "app/Title.h"
#include "platform/ClickLabel.h"
#include "platform/Resources.h"
#include "platform/Screen.h"
#include "platform/ToolWindow.h"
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

void TSplashForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TSplashForm::FormShow() {
    CenterOnScreen(this);
    ui->GroupBox2->setVisible(LoadingMode);
    ui->Label5->setVisible(!LoadingMode);
    ui->GroupBox1->setTitle(LoadingMode ? QString() : AboutCaption);
    LoadingMode = false;
}

void TSplashForm::Label1Click() { close(); }

void TSplashForm::Label6Click() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf16(Deployment::SiteAddress)));
}
