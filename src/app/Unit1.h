#pragma once

#include <QImage>
#include <QMainWindow>
#include <QPoint>
#include <QSize>

#include <functional>
#include <memory>

#include "map/HoverWalk.h"
#include "map/KartBands.h"
#include "map/KartOverlay.h"
#include "map/KartView.h"
#include "platform/ByteBuffer.h"
#include "platform/DateTime.h"
#include "platform/ShortString.h"

class QFile;
class QFileDialog;
class QPropertyAnimation;
class TAvtoList;
class TConfigClass;
class TSmartList;
class TKlientBase;
class TServerKlient;
struct TConfigRec;

namespace Ui {
class MeinKarte;
}

// The map file loaded at start-up, resolved against the current folder.
inline constexpr char16_t DefaultKart[] = u"mapsVolg.rn";

// The route asked for, set by the route wizard and read for every track reply: its
// span in local time and the vehicle.
extern TDateTime TraceFrom;
extern TDateTime TraceTo;
extern ShortString<16> TraceAvtoID;

// The main window. It builds every long-lived object at creation, starts every
// command from its menu, fades out when closed and writes the settings when destroyed.
// Its methods live in the folder of their subsystem.
class TMeinKarte : public QMainWindow {
    Q_OBJECT

public:
    explicit TMeinKarte(QWidget* parent = nullptr);
    ~TMeinKarte() override;

    // Menu handlers.
    void N2Click();         // "Настройки..."
    void N4Click();         // "Выход"
    void AboutMeClick();    // "О программе..."
    void OpenKartClick();   // "Открыть карту..."
    void LoadTraceClick();  // "Мастер маршрутов..." (routes/TraceCommand.cpp)

    // Map file (map/KartLoad.cpp).
    bool LoadKart(const QString& name);
    void ReadKart(QFile& file);
    TByteBuffer LargeLayer, SmallLayer, LabelLayer;

    // View (map/KartView.cpp): the map point at the picture's centre, the pixels
    // per map unit, the picture and the go-to marker (a coordinate 0: no marker).
    QPoint KartCenter;
    float KartScale = DefaultKartScale;
    QImage KartBitmap;
    QPoint PicCenter;
    QSize PicSize;
    TMarkPoint MarkPoint;
    TKartProjection Projection() const;
    void ShowKart();
    void CenterScroll();
    void Image1MouseDown(Qt::MouseButton button, QPoint position);
    void Image1MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons, QPoint position);
    void Image1MouseWheel(int steps, QPoint position);

    // Renderer (map/KartRedraw.cpp), drawing the map in bands (map/KartBands.cpp).
    void RedrawKart();
    void ClearKart();
    TKartBands KartBands;

    // Fleet panel handlers (fleet/FleetHandlers.cpp).
    void AvtoListClick(QWidget* sender);
    void AvtoListDblClick(QWidget* sender);

    // Request controller (link/RequestController.cpp): commands become requests to the
    // server, replies go to the fleet table, the panel or the trace store. While a
    // request is outstanding the interface is busy.
    bool CreateKlient();
    void ApplySettings();
    void FreeKlient();
    void SetBusy();
    void SetIdle();
    void N3Click();  // "Обновить справочник"
    void PollAvto();
    void RequestTrace(QByteArrayView avtoId, TDateTime since);
    void DispatchReply();
    std::unique_ptr<TServerKlient> Klient;
    QByteArray CurrentAvtoID;  // of the latest position or track request
    TDateTime TraceSince = 0;  // of the latest track request, server time

    // Overlay (map/KartOverlay.cpp): steps 6 to 8 of the redraw draw the vehicles, the
    // route and the go-to marker over the map; a mouse move over vehicles selects
    // each of them in turn, a pause apart, without stopping the event loop.
    void DrawOverlay();
    void SelectAvtoAt(int X, int Y);
    void SelectAvto(int i);  // list entry i chosen as by a click (fleet/FleetHandlers.cpp)
    void N5Click();          // "Компас..."
    THoverWalk HoverWalk{[this](int i) { SelectAvto(i); }};

    // The long-lived objects, in the order of their creation.
    std::unique_ptr<TKlientBase> KlientBase;  // the trace store
    std::unique_ptr<TAvtoList> AvtoList;      // the fleet table
    TSmartList* SmartList;                    // the fleet panel, a child of the map area
    std::unique_ptr<TConfigClass> Config;

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    // The settings record's values become the running state, and back.
    void TakeOverSettings(const TConfigRec& rec);
    void FillSettings(TConfigRec& rec) const;
    void CreateKartBitmap();
    void CreateSmartList();
    // The request controller's own steps.
    void StartRequest(int32_t pendingKind, const std::function<void()>& send);
    void ConnectWithPending(int32_t pendingKind);
    void EndRequest();
    void DispatchRefusal();
    void DispatchErrorReport(bool awaited);
    void DispatchDirectory();
    void DispatchPosition();
    void DispatchTrace();
    void LoseRequest(const QString& reason);

    std::unique_ptr<Ui::MeinKarte> ui;
    QFileDialog* OpenDialog1;
    QPropertyAnimation* Fade = nullptr;
    bool Faded = false;
    bool Awaiting = false;  // a logon or a request is outstanding
};
