// The fleet panel in the main window: its creation and its list handlers.

#include <QListWidget>

#include "app/Unit1.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "platform/Screen.h"
#include "ui_MeinKarte.h"

void TMeinKarte::CreateSmartList() {
    SmartList = new TSmartList(ui->ScrollBox1);
    SmartList->Movable = true;
    SmartList->Collapsible = true;
    SmartList->SetCaption(QStringLiteral("Автопарк"));
    // A fifth of the screen's width, 384 on a screen 1920 wide; the height stays as the panel was
    // made.
    SmartList->resize(ScreenSize().width() / 5, SmartList->height());
    SmartList->SetOnListDblClick([this](QWidget* sender) { AvtoListDblClick(sender); });
    SmartList->SetOnListClick([this](QWidget* sender) { AvtoListClick(sender); });
    SmartList->SetOnPollClick([this](QWidget*) { PollAvto(); });
    SmartList->BuildLayout();
    SmartList->raise();
}

// The row in the list is used as the index in the fleet table, so both must keep the same order.
// Without a current row the figures shown stay.
void TMeinKarte::AvtoListClick(QWidget*) {
    const int i = SmartList->GetListBox()->currentRow();
    if (i < 0) {
        return;
    }
    const TAvtoRec rec = AvtoList->GetAvto(i);
    SmartList->ShowSpeed(rec.Speed);
    SmartList->ShowCourse(rec.Course);
    SmartList->ShowTime(rec.LocalTime);
}

void TMeinKarte::SelectAvto(int i) {
    QListWidget* list = SmartList->GetListBox();
    {
        const QSignalBlocker quiet(list);  // the handler runs once, below
        list->setCurrentRow(i);
    }
    // Called directly because the list's signals were blocked; it also shows the figures anew when
    // row i was current already.
    AvtoListClick(list);
}

void TMeinKarte::AvtoListDblClick(QWidget* sender) {
    const int i = SmartList->GetListBox()->currentRow();
    if (i < 0) {
        return;
    }
    const TAvtoRec rec = AvtoList->GetAvto(i);
    // The new centre is stored first and the map is redrawn once at the end, after the panel shows
    // the vehicle's figures.
    KartCenter = Projection().CentreOn(QPoint(rec.PixelX, rec.PixelY));
    AvtoListClick(sender);
    RedrawKart();
}
