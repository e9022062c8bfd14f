#include "app/Unit1.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QPropertyAnimation>
#include <QShowEvent>

#include "app/uConfigClass.h"
#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "link/RequestController.h"
#include "map/KartView.h"
#include "map/uToolForm.h"
#include "platform/Application.h"
#include "platform/Convert.h"
#include "platform/Messages.h"
#include "platform/Screen.h"
#include "routes/TraceCommand.h"
#include "trace/uKlientBase.h"
#include "ui_MeinKarte.h"

namespace {
constexpr int FadeMilliseconds = 700;
}

TMeinKarte::TMeinKarte(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::MeinKarte>()) {
    ui->setupUi(this);
    connect(ui->N3, &QAction::triggered, this, [this] { Requests->N3Click(); });
    connect(ui->LoadTrace, &QAction::triggered, this, [this] { TraceCommand->LoadTraceClick(); });
    connect(ui->N2, &QAction::triggered, this, &TMeinKarte::N2Click);
    connect(ui->N5, &QAction::triggered, this, &TMeinKarte::N5Click);
    connect(ui->N4, &QAction::triggered, this, &TMeinKarte::N4Click);
    connect(ui->AboutMe, &QAction::triggered, this, &TMeinKarte::AboutMeClick);
    connect(ui->OpenKart, &QAction::triggered, this, &TMeinKarte::OpenKartClick);
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    FormCreate();
}

TMeinKarte::~TMeinKarte() { FormDestroy(); }

// The objects that the map view reads come before it; the view loads the map before
// the panel and the picture are made, as the start-up shows it.
void TMeinKarte::FormCreate() {
    setWindowTitle(TApplication::Title());
    KlientBase = std::make_unique<TKlientBase>();
    AvtoList = std::make_unique<TAvtoList>();
    Kart = std::make_unique<TKartView>(*ui->Image1, *ui->ScrollBox1, *AvtoList, *KlientBase);
    Kart->OnLoading = [](bool loading) {
        if (loading) {
            SplashForm->ShowLoadingMode();
        } else {
            SplashForm->hide();
        }
    };
    const QString defaultKart = QString::fromUtf16(DefaultKart);
    if (!Kart->LoadKart(defaultKart)) {
        ShowMessage(QStringLiteral("Файл карты не нейден! (") + defaultKart + u')');
    }
    Fleet = std::make_unique<TFleetPanel>(ui->ScrollBox1, *AvtoList);
    Kart->OnAvtoPicked = [this](int i) { Fleet->SelectAvto(i); };
    Kart->CreateKartBitmap();
    Requests = std::make_unique<TRequestController>(*AvtoList, *KlientBase, *Fleet);
    Requests->OnCommandsEnabled = [this](bool enabled) { SetCommandsEnabled(enabled); };
    Requests->OnRedraw = [this] { Kart->RedrawKart(); };
    Requests->OnStatusChanged = [this] {
        setWindowTitle(TApplication::Title() + Requests->StatusText());
    };
    Requests->OnRouteBuilt = [this] {
        Kart->BringRouteIntoView();
        Kart->RedrawKart();
    };
    Fleet->OnPoll = [this] { Requests->PollAvto(); };
    Fleet->OnCentre = [this](int i) {
        const TAvtoRec rec = AvtoList->GetAvto(i);
        Kart->CentreOn(QPoint(rec.PixelX, rec.PixelY));
    };
    TraceCommand =
        std::make_unique<TTraceCommand>(*KlientBase, *AvtoList, *Fleet, *Requests, *Kart);
    Config = std::make_unique<TConfigClass>();
    if (Config->Load()) {
        TakeOverSettings(Config->Rec);
        // Its events arrive once the message loop runs.
        Requests->StartUp();
    } else {
        Fleet->SmartList->ShowFirstStartHint();
    }
    Kart->RedrawKart();
}

void TMeinKarte::SetCommandsEnabled(bool enabled) {
    ui->N1->menuAction()->setEnabled(enabled);
    ui->OpenKart->setEnabled(enabled);
    ui->AboutMe->setEnabled(enabled);
    if (enabled) {
        Fleet->SmartList->EnableCommands();
    } else {
        Fleet->SmartList->DisableCommands();
    }
}

void TMeinKarte::TakeOverSettings(const TConfigRec& rec) {
    Kart->KartCenter = ValidKartCentre(rec.CenterX, rec.CenterY);
    Kart->KartScale = ValidKartScale(rec.Scale);
    // A place beyond the screen puts the panel back at that edge's start.
    const QSize screen = ScreenSize();
    Fleet->SmartList->move(screen.width() < rec.ListLeft ? 0 : rec.ListLeft,
                           screen.height() < rec.ListTop ? 0 : rec.ListTop);
    ServerAddress = rec.Server.Text();
    ServerPort = QString::number(rec.Port);
    UserLogin = rec.Login.Text();
    UserPassword = rec.Password.Text();
    HoursOffset = rec.Hours;
}

void TMeinKarte::FillSettings(TConfigRec& rec) const {
    rec.CenterX = Kart->KartCenter.x();
    rec.CenterY = Kart->KartCenter.y();
    rec.Scale = Kart->KartScale;
    rec.ListLeft = Fleet->SmartList->x();
    rec.ListTop = Fleet->SmartList->y();
    rec.Server = ShortString<16>::FromText(ServerAddress);
    rec.Port = StoredPort(ServerPort);
    rec.Login = ShortString<16>::FromText(UserLogin);
    rec.Password = ShortString<16>::FromText(UserPassword);
    rec.Hours = HoursOffset;
}

void TMeinKarte::FormDestroy() {
    KlientBase.reset();
    Requests->FreeKlient();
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

// The scroll box learns its ranges only when the window is first shown; the
// centring of the start-up redraw is made again then.
void TMeinKarte::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous()) {
        Kart->CenterScroll();
    }
}

void TMeinKarte::OpenKartClick() {
    OpenDialog1->setWindowTitle(TApplication::Title() + QStringLiteral(" Открыть карту..."));
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) {
        return;
    }
    if (Kart->LoadKart(OpenDialog1->selectedFiles().constFirst())) {
        Kart->RedrawKart();
    } else {
        Kart->ClearKart();
    }
}

void TMeinKarte::N2Click() { OptionsForm->exec(); }

void TMeinKarte::N5Click() { ToolForm->exec(); }

void TMeinKarte::N4Click() { close(); }

void TMeinKarte::AboutMeClick() { SplashForm->exec(); }
