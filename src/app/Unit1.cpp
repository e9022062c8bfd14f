#include "app/Unit1.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QPropertyAnimation>

#include "app/uConfigClass.h"
#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "link/ServerKlient.h"
#include "map/uToolForm.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/PictureView.h"
#include "platform/Screen.h"
#include "routes/uKlientBase.h"
#include "ui_MeinKarte.h"

TDateTime TraceFrom = 0;
TDateTime TraceTo = 0;
ShortString<16> TraceAvtoID{};

namespace {
constexpr int FadeMilliseconds = 700;
}

TMeinKarte::TMeinKarte(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MeinKarte>()) {
    ui->setupUi(this);
    connect(ui->N3, &QAction::triggered, this, &TMeinKarte::N3Click);
    connect(ui->LoadTrace, &QAction::triggered, this, &TMeinKarte::LoadTraceClick);
    connect(ui->N2, &QAction::triggered, this, &TMeinKarte::N2Click);
    connect(ui->N5, &QAction::triggered, this, &TMeinKarte::N5Click);
    connect(ui->N4, &QAction::triggered, this, &TMeinKarte::N4Click);
    connect(ui->AboutMe, &QAction::triggered, this, &TMeinKarte::AboutMeClick);
    connect(ui->OpenKart, &QAction::triggered, this, &TMeinKarte::OpenKartClick);
    connect(ui->Image1, &PictureView::MouseDown, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint position) {
                Image1MouseDown(button, position);
            });
    connect(ui->Image1, &PictureView::MouseMove, this, &TMeinKarte::Image1MouseMove);
    connect(ui->Image1, &PictureView::MouseWheel, this, &TMeinKarte::Image1MouseWheel);
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    FormCreate();
}

TMeinKarte::~TMeinKarte() { FormDestroy(); }

void TMeinKarte::FormCreate() {
    setWindowTitle(TApplication::Title());
    KlientBase = std::make_unique<TKlientBase>();
    const QString defaultKart = QString::fromUtf16(DefaultKart);
    if (!LoadKart(defaultKart)) {
        ShowMessage(QStringLiteral("Файл карты не нейден! (") + defaultKart + u')');
    }
    AvtoList = std::make_unique<TAvtoList>();
    CreateSmartList();
    CreateKartBitmap();
    Config = std::make_unique<TConfigClass>();
    if (Config->Load()) {
        TakeOverSettings(Config->Rec);
        // The automatic logon and directory, without the busy state; its events
        // arrive once the message loop runs.
        if (CreateKlient()) {
            ConnectWithPending(rkLogonDirectory);
        }
    } else {
        SmartList->ShowFirstStartHint();
    }
    RedrawKart();
}

void TMeinKarte::TakeOverSettings(const TConfigRec& rec) {
    KartCenter = ValidKartCentre(rec.CenterX, rec.CenterY);
    KartScale = ValidKartScale(rec.Scale);
    // A place beyond the screen puts the panel back at that edge's start.
    const QSize screen = ScreenSize();
    SmartList->move(screen.width() < rec.ListLeft ? 0 : rec.ListLeft,
                    screen.height() < rec.ListTop ? 0 : rec.ListTop);
    ServerAddress = rec.Server.Text();
    ServerPort = QString::number(rec.Port);
    UserLogin = rec.Login.Text();
    UserPassword = rec.Password.Text();
    HoursOffset = rec.Hours;
}

void TMeinKarte::FillSettings(TConfigRec& rec) const {
    rec.CenterX = KartCenter.x();
    rec.CenterY = KartCenter.y();
    rec.Scale = KartScale;
    rec.ListLeft = SmartList->x();
    rec.ListTop = SmartList->y();
    rec.Server = ShortString<16>::FromText(ServerAddress);
    rec.Port = StoredPort(ServerPort);
    rec.Login = ShortString<16>::FromText(UserLogin);
    rec.Password = ShortString<16>::FromText(UserPassword);
    rec.Hours = HoursOffset;
}

void TMeinKarte::FormDestroy() {
    KlientBase.reset();
    FreeKlient();
    // A port that is no number, or a file that cannot be written, is reported and nothing is saved.
    try {
        FillSettings(Config->Rec);
        if (!Config->Save()) {
            ShowMessage(QStringLiteral("Настройки не сохранены!"));
        }
    } catch (const std::exception& error) {
        ShowMessage(QStringLiteral("Настройки не сохранены!\n") + QString::fromUtf8(error.what()));
    }
    Config.reset();
    AvtoList.reset();
}

void TMeinKarte::closeEvent(QCloseEvent* event) {
    if (Faded) {
        QMainWindow::closeEvent(event);
        return;
    }
    // The window fades out first and closes when the fade has run.
    event->ignore();
    if (Fade) {
        return;
    }
    Fade = new QPropertyAnimation(this, "windowOpacity", this);
    Fade->setDuration(FadeMilliseconds);
    Fade->setStartValue(1.0);
    Fade->setEndValue(0.0);
    connect(Fade, &QPropertyAnimation::finished, this, [this] {
        Faded = true;
        close();
    });
    Fade->start();
}

void TMeinKarte::N2Click() { OptionsForm->exec(); }

void TMeinKarte::N5Click() { ToolForm->exec(); }

void TMeinKarte::N4Click() { close(); }

void TMeinKarte::AboutMeClick() { SplashForm->exec(); }
