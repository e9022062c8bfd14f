#pragma once

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

#include "map/HoverWalk.h"
#include "map/KartBands.h"
#include "map/KartFit.h"
#include "map/KartFormat.h"
#include "map/KartOverlay.h"
#include "map/KartProjection.h"
#include "map/KartRedrawWorker.h"
#include "map/KartRender.h"
#include "platform/ByteBuffer.h"

class PictureView;
class QFile;
class QScrollArea;
class TAvtoList;
class TKlientBase;
struct TLocalClock;

// The map view: the map file's three layers, the off-screen picture drawn from them
// with the vehicles, the route and the go-to marker over it, the view state, and the
// mouse on the picture. Pictures are drawn on a thread of their own from copies of
// what they read of the fleet table and the trace store's route; until a new one is
// finished the window shows the last one moved and scaled to the new view, and the
// mouse and the centring go by what is on screen. The vehicle the pointer selects
// goes to its owner.
class TKartView : public QObject {
    Q_OBJECT

public:
    // The route's labels show its times in local time by the clock.
    TKartView(PictureView& image, QScrollArea& scrollBox, TAvtoList& avtos,
              const TKlientBase& traces, const TLocalClock& clock);

    // Map file (KartLoad.cpp).
    // A map that carries its own geographic reference gives it to the fleet table;
    // one without, or none loaded, gives the fixed reference.
    bool LoadKart(const QString& name);
    void ReadKart(QFile& file);
    TByteBuffer LargeLayer, SmallLayer, LabelLayer;
    TKartFileInfo KartInfo;

    // View (KartView.cpp): the map point at the picture's centre, the pixels per map
    // unit, the last finished picture (the one on screen) and the go-to marker (a
    // coordinate 0: no marker).
    QPoint KartCenter;
    float KartScale = DefaultKartScale;
    QImage KartBitmap;
    QPoint PicCenter;
    QSize PicSize;
    TMarkPoint MarkPoint;
    TKartProjection Projection() const;
    // A blank picture twice the screen's size, the view at the map's origin.
    void CreateKartBitmap();
    void CenterScroll();
    // The view centred on a pixel of the picture, then redrawn.
    void CentreOn(QPoint pixel);
    // The view centred on where the picture on screen shows the table's record i;
    // false, and nothing changed, when it shows no picture of it.
    bool CentreOnAvto(int i);
    // The same with that place in the middle of the free part of the visible area.
    bool CentreOnAvtoInView(int i);
    // A built route none of whose points lies on the picture moves the view's centre
    // to its middle point, the scale unchanged; nothing is redrawn.
    void BringRouteIntoView();
    void Image1MouseDown(Qt::MouseButton button, QPoint position);
    void Image1MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons, QPoint position);
    void Image1MouseWheel(int steps, QPoint position);
    // One zoom step at a pixel of the picture, as a click makes it, without a redraw.
    void ZoomAt(bool in, QPoint position);

    // Navigation of the window's visible area (KartNavigate.cpp). Each ends in the full
    // redraw, with the scroll box centred as every redraw leaves it.
    QSize VisibleSize() const;
    // The picture's pixel at the middle of the visible area, where it is scrolled now.
    QPoint VisibleCentre() const;
    // What is visible now, as a picture of its own.
    QImage VisibleKart() const;
    // The view at a scale with a map point in the middle of the visible area.
    void ShowAtVisibleCentre(QPoint mapPoint, float scale);
    // The part of the visible area (in its own pixels) that something over the map
    // covers, such as the unfolded fleet panel; none when not given or empty.
    std::function<QRect()> CoveredArea;
    // The largest rectangle of the visible area that is not covered.
    QRect FreeArea() const;
    // The view at a scale with a map point in the middle of the free area.
    void ShowAtFreeCentre(QPoint mapPoint, float scale);
    void CentreOnMap(double x, double y);
    // One zoom step in or out about the middle of the visible area.
    void Zoom(bool in);
    // A quarter of the visible area's width (dx) or height (dy) per step, east and south positive.
    void Pan(int dx, int dy);
    // The whole map, the built route or the vehicles with a position at the largest
    // zoom step that shows them in the free part of the visible area; false, nothing
    // changed, when there is nothing to show.
    bool FitKart();
    bool FitRoute();
    bool FitFleet();
    // The box of the loaded map's records, found once per load.
    TKartBounds KartBounds;
    // How the vehicles are drawn.
    TAvtoLook AvtoLook;

    // Renderer (KartRedraw.cpp). A full redraw of the view as it is now, drawn off this
    // thread: the requests of one turn of the event loop make one picture, and a newer
    // one supersedes a picture still being drawn, which is then never shown. The scroll
    // box is centred at once, as the new picture will be shown.
    void RedrawKart();
    // Waits for the picture asked for last and shows it (for a finished picture to
    // save, and for tests); at once when there is none.
    void FinishRedraw();
    // Whether a picture asked for is not yet on screen.
    bool Redrawing() const { return ShownSerial != RequestedSerial; }
    // A blank picture in place of the last finished one, superseding any redraw under
    // way; the screen keeps what it shows.
    void ClearKart();

    // Overlay (KartRedraw.cpp): steps 6 to 8 of the redraw draw the vehicles (in the
    // map's bands, as AvtoLook says), then the route and the go-to marker over the
    // map; a mouse move over vehicles (at a pixel of the window's picture) selects
    // each of them in turn, a pause apart, without stopping the event loop.
    void SelectAvtoAt(int X, int Y);
    // Where the picture on screen drew the vehicles, in table order, in its own
    // pixels: the mouse and the centring read these places, never a record's.
    const std::vector<TPlacedAvto>& DrawnAvtos() const { return Drawn; }
    // The view the picture on screen was drawn at.
    const TKartProjection& ShownProjection() const { return ShownView; }
    // The pixel of the window's picture where the picture on screen shows one of its
    // own pixels, and back: the same until a redraw moves the view.
    QPoint ShownToView(QPoint shown) const;
    QPoint ViewToShown(QPoint view) const;

    // Told when a map file starts (true) and ends (false) loading.
    std::function<void(bool loading)> OnLoading;
    // Told each vehicle entry that the pointer selects.
    std::function<void(int entry)> OnAvtoPicked;

Q_SIGNALS:
    // A full redraw's picture went on screen: one for each user action that changes
    // the view.
    void Redrawn();

private:
    bool Fit(const TKartBounds& bounds, int margin);
    std::unique_ptr<TKartRedrawJob> RedrawJob(uint64_t serial) const;
    void SubmitRedraw();
    void ShowFinished();

    PictureView& Image1;
    QScrollArea& ScrollBox1;
    TAvtoList& Avtos;
    const TKlientBase& Traces;
    const TLocalClock& Clock;
    std::vector<TPlacedAvto> Drawn;
    TKartProjection ShownView;  // that the picture on screen was drawn at
    uint64_t RequestedSerial = 0, ShownSerial = 0;
    bool SubmitWanted = false;  // a request of this turn of the event loop waits
    THoverWalk HoverWalk{[this](int i) {
        if (OnAvtoPicked) {
            OnAvtoPicked(i);
        }
    }};
    TKartRedrawWorker Worker{[this] {
        QMetaObject::invokeMethod(this, &TKartView::ShowFinished, Qt::QueuedConnection);
    }};
};
