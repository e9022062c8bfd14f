#include "app/Unit1.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPropertyAnimation>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>

#include "app/uConfigClass.h"
#include "app/uDeskSettings.h"
#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "fleet/FleetPanel.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/Application.h"
#include "gui/Messages.h"
#include "gui/Screen.h"
#include "link/RequestController.h"
#include "map/KartView.h"
#include "map/uToolForm.h"
#include "platform/Convert.h"
#include "platform/Cp1251.h"
#include "routes/RouteExport.h"
#include "routes/TraceCommand.h"
#include "trace/uKlientBase.h"
#include "ui_MeinKarte.h"

namespace {
constexpr int FadeMilliseconds = 700;
constexpr QSize FileDialogSize(820, 520);

// A file dialog large enough for its name, size, type and date columns, each as wide
// as what it shows and the name taking the rest.
void SizeFileDialog(QFileDialog& dialog) {
    dialog.resize(FileDialogSize);
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        details->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}
}  // namespace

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
    ConnectViewMenu();
    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    SizeFileDialog(*OpenDialog1);
    AddKeys();
    FormCreate();
}

TMeinKarte::~TMeinKarte() { FormDestroy(); }

// The objects that the map view reads come before it; the view loads the map before
// the panel and the picture are made, as the start-up shows it.
void TMeinKarte::FormCreate() {
    setWindowTitle(TApplication::Title());
    KlientBase = std::make_unique<TKlientBase>();
    AvtoList = std::make_unique<TAvtoList>();
    Kart = std::make_unique<TKartView>(*ui->Image1, *ui->ScrollBox1, *AvtoList, *KlientBase, Clock);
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
    Fleet = std::make_unique<TFleetPanel>(ui->ScrollBox1, *AvtoList, Clock);
    Kart->OnAvtoPicked = [this](int i) { Fleet->SelectAvto(i); };
    // The unfolded panel covers the map: fits and centring use the rest of the window.
    Kart->CoveredArea = [this] {
        const TSmartList& panel = *Fleet->SmartList;
        if (!panel.isVisible() || panel.height() <= TSmartList::HeaderHeight) {
            return QRect();
        }
        QWidget* viewport = ui->ScrollBox1->viewport();
        return QRect(viewport->mapFrom(ui->ScrollBox1, panel.geometry().topLeft()), panel.size());
    };
    Kart->CreateKartBitmap();
    Requests = std::make_unique<TRequestController>(*AvtoList, *KlientBase, Settings);
    Requests->OnBusy = [this](bool busy) { SetBusy(busy); };
    Requests->OnFailure = [](const QString& text) { ShowMessage(text); };
    Requests->OnDirectory = [this](bool refresh) { Fleet->ShowDirectory(refresh); };
    Requests->OnPosition = [this](int i) { Fleet->SelectAvto(i); };
    Requests->OnNoPosition = [this] { Fleet->ShowNoPosition(); };
    Requests->OnRedraw = [this] { Kart->RedrawKart(); };
    Requests->OnStatusChanged = [this] {
        setWindowTitle(TApplication::Title() + Requests->StatusText());
    };
    Requests->OnRouteBuilt = [this] {
        Kart->BringRouteIntoView();
        Kart->RedrawKart();
    };
    Fleet->OnPoll = [this] { Requests->PollAvto(Fleet->SelectedAvto()); };
    Fleet->OnCentre = [this](int i) { Kart->CentreOnAvto(i); };
    Fleet->OnCentreInView = [this](int i) { Kart->CentreOnAvtoInView(i); };
    // The chosen vehicle is ringed on the map: one redraw once the choice settles (a
    // hover walk chooses one vehicle after another), none where a redraw has ringed it.
    auto* ringing = new QTimer(this);
    ringing->setSingleShot(true);
    ringing->setInterval(150);
    connect(ringing, &QTimer::timeout, this, [this] {
        const std::vector<TPlacedAvto>& drawn = Kart->DrawnAvtos();
        const int chosen = Kart->AvtoLook.Chosen;
        const bool shown = std::any_of(drawn.begin(), drawn.end(),
                                       [&](const TPlacedAvto& a) { return a.Entry == chosen; });
        const bool ringed = std::any_of(drawn.begin(), drawn.end(), [&](const TPlacedAvto& a) {
            return a.Chosen && a.Entry == chosen;
        });
        if (shown && !ringed) {
            Kart->RedrawKart();
        }
    });
    Fleet->OnChosen = [this, ringing](int i) {
        Kart->AvtoLook.Chosen = i;
        ringing->start();
    };
    TraceCommand =
        std::make_unique<TTraceCommand>(*KlientBase, *AvtoList, *Fleet, *Requests, *Kart, Clock);
    Config = std::make_unique<TConfigClass>();
    TakeOverDeskSettings();
    if (Config->Load()) {
        TakeOverSettings(Config->Rec);
        if (Config->PasswordWanted()) {
            // Asked for once the window is up; "Сохранить" connects.
            QTimer::singleShot(0, this, [] {
                if (OptionsForm) {
                    OptionsForm->exec();
                }
            });
        } else {
            // Its events arrive once the message loop runs.
            Requests->StartUp();
        }
    } else {
        Fleet->SmartList->ShowFirstStartHint();
    }
    Kart->RedrawKart();
}

void TMeinKarte::SetBusy(bool busy) {
    SetCommandsEnabled(!busy);
    if (busy && !QGuiApplication::overrideCursor()) {
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    } else if (!busy && QGuiApplication::overrideCursor()) {
        QGuiApplication::restoreOverrideCursor();
    }
}

void TMeinKarte::SetCommandsEnabled(bool enabled) {
    ui->N1->menuAction()->setEnabled(enabled);
    // The keys of the submenu's items and "Опросить" go with them; "Выход" stays, as
    // the close box does: leaving never waits for the server.
    for (QAction* item : ui->N1->actions()) {
        item->setEnabled(enabled || item == ui->N4);
    }
    PollKey->setEnabled(enabled);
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
    Settings.ServerAddress = rec.Server.Text();
    Settings.ServerPort = QString::number(rec.Port);
    Settings.UserLogin = rec.Login.Text();
    Settings.UserPassword = rec.Password.Text();
    Clock.HoursOffset = rec.Hours;
}

void TMeinKarte::FillSettings(TConfigRec& rec) const {
    rec.CenterX = Kart->KartCenter.x();
    rec.CenterY = Kart->KartCenter.y();
    rec.Scale = Kart->KartScale;
    rec.ListLeft = Fleet->SmartList->x();
    rec.ListTop = Fleet->SmartList->y();
    rec.Server = ShortString<16>::FromText(Settings.ServerAddress);
    rec.Port = StoredPort(Settings.ServerPort);
    rec.Login = ShortString<16>::FromText(Settings.UserLogin);
    rec.Password = ShortString<16>::FromText(Settings.UserPassword);
    rec.Hours = Clock.HoursOffset;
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
    Desk->AutoRefresh = ui->AutoRefresh->isChecked();
    Desk->AvtoNames = ui->AvtoNames->isChecked();
    Desk->SmallAvtos = ui->SmallAvtos->isChecked();
    Desk->Save();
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
        ui->ScrollBox1->setFocus();  // the keys move the map, not the list, at first
    }
}

void TMeinKarte::OpenKartClick() {
    OpenDialog1->setWindowTitle(TApplication::Title() + QStringLiteral(" Открыть карту..."));
    const int result = OpenDialog1->exec();
    // A name's completion list may still be up after Enter, over the map, taking its keys.
    for (const QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
        completer->popup()->hide();
    }
    if (result != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) {
        return;
    }
    if (Kart->LoadKart(OpenDialog1->selectedFiles().constFirst())) {
        Kart->RedrawKart();
    } else {
        Kart->ClearKart();
    }
}

// A new offset shows at once in the panel and the route's labels.
void TMeinKarte::N2Click() {
    const int hours = Clock.HoursOffset;
    OptionsForm->exec();
    if (Clock.HoursOffset != hours) {
        Fleet->ShowChosen();
        Kart->RedrawKart();
    }
}

void TMeinKarte::ServerSettingsChanged() { Requests->Reconnect(); }

void TMeinKarte::N5Click() { ToolForm->exec(); }

void TMeinKarte::N4Click() { close(); }

void TMeinKarte::AboutMeClick() { SplashForm->exec(); }

void TMeinKarte::TakeOverDeskSettings() {
    Desk = std::make_unique<TDeskSettings>(Config->Folder);
    Desk->Load();
    // The flags are taken over, not toggled: the view is drawn once, at the end of the start.
    for (auto [action, on] :
         {std::pair{ui->AutoRefresh, Desk->AutoRefresh}, std::pair{ui->AvtoNames, Desk->AvtoNames},
          std::pair{ui->SmallAvtos, Desk->SmallAvtos}}) {
        const QSignalBlocker still(action);
        action->setChecked(on);
    }
    Kart->AvtoLook = {Desk->AvtoNames, Desk->SmallAvtos};
    Requests->SetAutoRefresh(Desk->AutoRefresh, Desk->AutoRefreshInterval);
    Settings.Tls = {Desk->Tls, Desk->PathOf(Desk->TlsCaFile),
                    Desk->PathOf(Desk->TlsPinnedCertificate)};
}

void TMeinKarte::ConnectViewMenu() {
    connect(ui->AutoRefresh, &QAction::toggled, this, [this](bool on) {
        Desk->AutoRefresh = on;
        Requests->SetAutoRefresh(on, Desk->AutoRefreshInterval);
    });
    connect(ui->AvtoNames, &QAction::toggled, this, [this](bool on) {
        Kart->AvtoLook.Names = on;
        Kart->RedrawKart();
    });
    connect(ui->SmallAvtos, &QAction::toggled, this, [this](bool on) {
        Kart->AvtoLook.SmallMarkers = on;
        Kart->RedrawKart();
    });
    connect(ui->WholeKart, &QAction::triggered, this, [this] { Kart->FitKart(); });
    connect(ui->WholeTrace, &QAction::triggered, this, [this] { Kart->FitRoute(); });
    connect(ui->WholeFleet, &QAction::triggered, this, [this] { Kart->FitFleet(); });
    connect(ui->ExportTrace, &QAction::triggered, this, &TMeinKarte::ExportTraceClick);
    connect(ui->SaveKart, &QAction::triggered, this, &TMeinKarte::SaveKartClick);
    connect(ui->CancelRequest, &QAction::triggered, this, [this] { Requests->Cancel(); });
}

void TMeinKarte::AddKeys() {
    const auto key = [this](const QList<QKeySequence>& keys, const std::function<void()>& run) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, run);
        addAction(action);
        return action;
    };
    PollKey = key({Qt::Key_Space}, [this] { Requests->PollAvto(Fleet->SelectedAvto()); });
    key({Qt::Key_Plus, Qt::Key_Equal, Qt::KeypadModifier | Qt::Key_Plus},
        [this] { Kart->Zoom(true); });
    key({Qt::Key_Minus, Qt::KeypadModifier | Qt::Key_Minus}, [this] { Kart->Zoom(false); });
    key({Qt::Key_Left}, [this] { Kart->Pan(-1, 0); });
    key({Qt::Key_Right}, [this] { Kart->Pan(1, 0); });
    key({Qt::Key_Up}, [this] { Kart->Pan(0, -1); });
    key({Qt::Key_Down}, [this] { Kart->Pan(0, 1); });
    key({QKeySequence::Find}, [this] { Fleet->SmartList->FindNext(); });
}

QString TMeinKarte::AskFileName(const QString& caption, const QStringList& filters) {
    QFileDialog dialog(this, TApplication::Title() + u' ' + caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filters);
    SizeFileDialog(dialog);
    // A name typed without an extension takes the chosen filter's.
    const auto suffix = [](const QString& filter) {
        return filter.section(QStringLiteral("*."), 1).section(u')', 0, 0);
    };
    dialog.setDefaultSuffix(suffix(filters.constFirst()));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&](const QString& filter) { dialog.setDefaultSuffix(suffix(filter)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

void TMeinKarte::ExportTraceClick() {
    if (RoutePoints(*KlientBase).empty()) {
        ShowMessage(QStringLiteral("Маршрут не построен."));
        return;
    }
    const QString path =
        AskFileName(QStringLiteral("Экспорт маршрута"),
                    {QStringLiteral("GPX (*.gpx)"), QStringLiteral("CSV (*.csv)")});
    if (!path.isEmpty()) {
        ExportTraceTo(path);
    }
}

void TMeinKarte::ExportTraceTo(const QString& path) {
    try {
        ExportRoute(path, RoutePoints(*KlientBase),
                    Cp1251::Decode(KlientBase->BuiltRoute().AvtoID));
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
    }
}

void TMeinKarte::SaveKartClick() {
    const QString path =
        AskFileName(QStringLiteral("Сохранить карту"), {QStringLiteral("PNG (*.png)")});
    if (!path.isEmpty()) {
        SaveKartTo(path);
    }
}

void TMeinKarte::SaveKartTo(const QString& path) {
    // The map of the view asked for, not the last picture standing in for it.
    Kart->FinishRedraw();
    try {
        ExportPicture(path, Kart->VisibleKart());
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
    }
}
