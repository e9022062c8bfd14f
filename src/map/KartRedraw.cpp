// The full redraw of the picture, the overlay over the map, and its hand-over to the
// screen; the selection of the vehicles under the mouse.

#include <QPainter>

#include "fleet/uAvtoList.h"
#include "gui/PictureView.h"
#include "map/KartBands.h"
#include "map/KartRender.h"
#include "map/KartView.h"
#include "platform/LocalClock.h"
#include "trace/uKlientBase.h"

void TKartView::RedrawKart() {
    // The view's share of the picture would make the first write below copy all of
    // it. Paints run only from this thread's event loop, which the redraw does not
    // enter, so the screen keeps the frame it last painted until ShowKart hands it
    // the whole new picture.
    Image1.ReleasePicture();
    // What is left of a hover walk was under the pointer on the picture drawn before.
    HoverWalk.Stop();
    const TKartProjection view = Projection();
    // The label cache keeps what this scale and its neighbours take: room for all that
    // this picture needs while it is drawn, then the least recently used let go.
    LabelCache.SetMaxBytes(LabelCacheCapBytes);
    const size_t covers =
        DrawKartLayers(KartBitmap, {LargeLayer, SmallLayer, LabelLayer, KartInfo.Utf8Labels}, view,
                       KartBands, &LabelCache);
    LabelCache.SetMaxBytes(LabelCacheBound(covers));
    // The vehicles, step 6, are copied rather than blended, each band of the picture
    // on a thread of its own: a fleet may cover the picture many times over.
    Drawn = PlaceAvtos(Avtos, view, AvtoLook);
    DrawOverBands(KartBitmap, KartBands, [this](QPainter& band) { DrawPlacedAvtos(band, Drawn); });
    DrawOverlay();
    ShowKart();
    Q_EMIT Redrawn();
}

void TKartView::ClearKart() {
    QPainter canvas(&KartBitmap);
    TKartRenderer(canvas, Projection(), PicSize).ClearKart();
}

void TKartView::DrawOverlay() {
    QPainter canvas(&KartBitmap);
    TKartOverlay overlay(canvas, Projection());
    TByteBuffer route = Traces.PointBuf;  // shares the points; only its position is its own
    route.SetPosition(0);
    if (route.Size() > 0) {
        overlay.DrawTrace(route, Traces.PointCount, Avtos, Clock.HoursOffset);
    }
    overlay.DrawMarker(MarkPoint);
}

void TKartView::SelectAvtoAt(int X, int Y) {
    // A move over no vehicle lets a walk in progress run on.
    if (std::vector<int> hits = AvtosAt(Drawn, X, Y); !hits.empty()) {
        HoverWalk.Start(std::move(hits));
    }
}
