// The full redraw of the picture, asked of the drawing thread and handed to the
// screen when finished; the selection of the vehicles under the mouse.

#include <QPainter>
#include <QTimer>

#include <exception>

#include "fleet/uAvtoList.h"
#include "gui/PictureView.h"
#include "map/KartRender.h"
#include "map/KartView.h"
#include "platform/LocalClock.h"
#include "trace/uKlientBase.h"

namespace {
// Where a picture drawn at one view has its pixels at another of the same picture
// centre: scaled about that centre, moved by the centres' distance.
QTransform ViewChange(const TKartProjection& from, const TKartProjection& to) {
    if (from.Scale <= 0) {
        return {};
    }
    const qreal k = qreal(to.Scale) / from.Scale;
    const qreal dx = (qreal(from.Center.x()) - to.Center.x()) * to.Scale;
    const qreal dy = -(qreal(from.Center.y()) - to.Center.y()) * to.Scale;
    const QPointF c(to.PicCenter);
    return QTransform::fromTranslate(-from.PicCenter.x(), -from.PicCenter.y()) *
           QTransform::fromScale(k, k) * QTransform::fromTranslate(c.x() + dx, c.y() + dy);
}
}  // namespace

void TKartView::RedrawKart() {
    // What is left of a hover walk was under the pointer on the picture drawn before.
    HoverWalk.Stop();
    ++RequestedSerial;
    Image1.SetPreview(ViewChange(ShownView, Projection()));
    CenterScroll();
    if (!SubmitWanted) {
        SubmitWanted = true;
        QTimer::singleShot(0, this, [this] {
            if (SubmitWanted) {
                SubmitRedraw();
            }
        });
    }
}

std::unique_ptr<TKartRedrawJob> TKartView::RedrawJob(uint64_t serial) const {
    auto job = std::make_unique<TKartRedrawJob>();
    job->Serial = serial;
    job->Large = LargeLayer;
    job->Small = SmallLayer;
    job->Labels = LabelLayer;
    job->Utf8Labels = KartInfo.Utf8Labels;
    job->FigureLooks = KartInfo.FigureLooks;
    job->View = Projection();
    job->PicSize = PicSize;
    job->Avtos = Avtos;
    job->Look = AvtoLook;
    // At the scale that shows the whole map in the window and below, the car pictures
    // would hide it.
    job->Look.Overview = KartBounds && KartScale <= FitScale(*KartBounds, FreeArea().size());
    job->Route = Traces.PointBuf;
    job->RoutePoints = Traces.PointCount;
    job->HoursOffset = Clock.HoursOffset;
    job->Mark = MarkPoint;
    return job;
}

void TKartView::SubmitRedraw() {
    SubmitWanted = false;
    Worker.Submit(RedrawJob(RequestedSerial));
}

void TKartView::ShowFinished() {
    std::optional<TKartPicture> finished = Worker.TakePicture();
    if (!finished || finished->Serial != RequestedSerial) {
        return;  // superseded: a newer picture is on its way
    }
    if (finished->Error) {
        ShownSerial = finished->Serial;  // the last picture stays; the error is told
        std::rethrow_exception(finished->Error);
    }
    KartBitmap = std::move(finished->Picture);
    ShownView = finished->View;
    Drawn = std::move(finished->Drawn);
    ShownSerial = finished->Serial;
    Image1.SetPicture(KartBitmap);
    Q_EMIT Redrawn();
}

void TKartView::FinishRedraw() {
    if (!Redrawing()) {
        return;
    }
    if (SubmitWanted) {
        SubmitRedraw();
    }
    Worker.Wait();
    ShowFinished();
}

void TKartView::ClearKart() {
    ShownSerial = ++RequestedSerial;
    SubmitWanted = false;
    KartBitmap = QImage(PicSize, QImage::Format_RGB32);
    QPainter canvas(&KartBitmap);
    TKartRenderer(canvas, Projection(), PicSize).ClearKart();
}

QPoint TKartView::ShownToView(QPoint shown) const { return Image1.Preview().map(shown); }

QPoint TKartView::ViewToShown(QPoint view) const { return Image1.Preview().inverted().map(view); }

void TKartView::SelectAvtoAt(int X, int Y) {
    const QPoint at = ViewToShown(QPoint(X, Y));
    // A move over no vehicle lets a walk in progress run on.
    if (std::vector<int> hits = AvtosAt(Drawn, at.x(), at.y()); !hits.empty()) {
        HoverWalk.Start(std::move(hits));
    }
}
