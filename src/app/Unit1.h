#pragma once

#include <QMainWindow>

#include <memory>

#include "link/ConnectionSettings.h"
#include "platform/LocalClock.h"

class QFileDialog;
class QPropertyAnimation;
class TAvtoList;
class TConfigClass;
class TDeskSettings;
class TFleetPanel;
class TKartView;
class TKlientBase;
class TRequestController;
class TTraceCommand;
struct TConfigRec;

namespace Ui {
class MeinKarte;
}

// The map file loaded at start-up, resolved against the current folder.
inline constexpr char16_t DefaultKart[] = u"mapsVolg.rn";

// The main window and the composition root: it builds every long-lived object at
// creation and wires them together, starts every command from its menu, fades out
// when closed and writes the settings when destroyed.
class TMeinKarte : public QMainWindow {
    Q_OBJECT

public:
    explicit TMeinKarte(QWidget* parent = nullptr);
    ~TMeinKarte() override;

    // Menu handlers; the others belong to the objects below.
    void N2Click();  // "Настройки..."
    // "Сохранить" in the options changed where or as whom to log on: logs on anew.
    void ServerSettingsChanged();
    void N4Click();        // "Выход"
    void N5Click();        // "Компас..."
    void AboutMeClick();   // "О программе..."
    void OpenKartClick();  // "Открыть карту..."
    // "Вид": the route and the visible map written to files, asked for in a file dialog.
    void ExportTraceClick();
    void SaveKartClick();
    // The same to a file already named; failures are shown with the system's text.
    void ExportTraceTo(const QString& path);
    void SaveKartTo(const QString& path);

    // The settings values of the running program: from the settings file at start-up,
    // edited in the options dialog, back into the file at exit. Each object is handed
    // what it needs of them.
    TConnectionSettings Settings;
    TLocalClock Clock;

    // The long-lived objects, in the order of their creation.
    std::unique_ptr<TKlientBase> KlientBase;  // the trace store
    std::unique_ptr<TAvtoList> AvtoList;      // the fleet table
    std::unique_ptr<TKartView> Kart;          // the map view
    std::unique_ptr<TFleetPanel> Fleet;       // the fleet panel, over the map
    std::unique_ptr<TRequestController> Requests;
    std::unique_ptr<TTraceCommand> TraceCommand;
    std::unique_ptr<TConfigClass> Config;
    std::unique_ptr<TDeskSettings> Desk;  // the settings beside Config.bin

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    // The settings record's values become the running state, and back.
    void TakeOverSettings(const TConfigRec& rec);
    void FillSettings(TConfigRec& rec) const;
    // The commands that send requests, and the ones that must wait for a reply; the
    // pointer shows the program busy while they wait.
    void SetCommandsEnabled(bool enabled);
    void SetBusy(bool busy);
    // The "Вид" menu and the keys that have no menu item.
    void ConnectViewMenu();
    void AddKeys();
    void TakeOverDeskSettings();
    QString AskFileName(const QString& caption, const QStringList& filters);

    std::unique_ptr<Ui::MeinKarte> ui;
    QFileDialog* OpenDialog1;
    QAction* PollKey = nullptr;  // Space: "Опросить", busy with the panel's label
    QPropertyAnimation* Fade = nullptr;
    bool Faded = false;
};
