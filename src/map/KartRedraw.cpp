// The full redraw of the picture and its hand-over to the screen.

#include <QPainter>

#include "app/Unit1.h"
#include "map/KartRender.h"

void TMeinKarte::RedrawKart() {
    {
        QPainter canvas(&KartBitmap);
        TKartRenderer renderer(canvas, Projection(), PicSize);
        renderer.ClearKart();
        renderer.DrawLargeLayer(LargeLayer);
        renderer.DrawSmallLayer(SmallLayer);
        renderer.SetFontColour(Qt::black);
        renderer.DrawLabelLayer(LabelLayer);
    }
    DrawOverlay();
    ShowKart();
}

void TMeinKarte::ClearKart() {
    QPainter canvas(&KartBitmap);
    TKartRenderer(canvas, Projection(), PicSize).ClearKart();
}
