// The full redraw of the picture and its hand-over to the screen.

#include <QPainter>

#include "app/Unit1.h"
#include "map/KartBands.h"
#include "map/KartRender.h"

void TMeinKarte::RedrawKart() {
    DrawKartLayers(KartBitmap, {LargeLayer, SmallLayer, LabelLayer}, Projection(), KartBands);
    DrawOverlay();
    ShowKart();
}

void TMeinKarte::ClearKart() {
    QPainter canvas(&KartBitmap);
    TKartRenderer(canvas, Projection(), PicSize).ClearKart();
}
