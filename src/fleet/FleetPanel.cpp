/*
 * Fills the panel's list from the fleet table and answers its clicks, double clicks, Enter and
 * poll command. A list row doubles as the index in the table, so after a directory load the list
 * must be brought into step through ShowDirectory before a row is used. The panel only reads the
 * table and the clock, which must outlive it; centring and polling are left to the owner's
 * callbacks, each of which may be unset.
 */
#include "fleet/FleetPanel.h"

#include <QListWidget>

#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/Screen.h"
#include "platform/LocalClock.h"

TFleetPanel::TFleetPanel(QWidget* mapArea, const TAvtoList& avtos, const TLocalClock& clock)
    : SmartList(new TSmartList(mapArea)), Avtos(avtos), Clock(clock) {
    SmartList->Movable = true;
    SmartList->Collapsible = true;
    SmartList->SetCaption(QStringLiteral("Автопарк"));
    SmartList->resize(ScreenSize().width() / 5, SmartList->height());
    SmartList->SetOnListDblClick([this](QWidget* sender) { AvtoListDblClick(sender); });
    SmartList->SetOnListClick([this](QWidget* sender) { AvtoListClick(sender); });
    SmartList->SetOnListEnter([this](QWidget* sender) {
        const int i = SelectedAvto();
        if (i >= 0) {
            AvtoListClick(sender);
            if (OnCentreInView) {
                OnCentreInView(i);
            }
        }
    });
    SmartList->SetOnPollClick([this](QWidget*) {
        if (OnPoll) {
            OnPoll();
        }
    });
    SmartList->BuildLayout();
    SmartList->raise();
}

// The panel outlives this object until its parent goes: nothing of it calls back.
TFleetPanel::~TFleetPanel() {
    SmartList->SetOnListDblClick({});
    SmartList->SetOnListClick({});
    SmartList->SetOnPollClick({});
}

int TFleetPanel::SelectedAvto() const { return SmartList->GetListBox()->currentRow(); }

bool TFleetPanel::ShowsNames() const {
    const QListWidget* list = SmartList->GetListBox();
    if (list->count() != Avtos.Names.size()) {
        return false;
    }
    // Only this panel fills the list: what it was filled with is compared, at once when
    // the table's names are still that very list.
    if (list->count() == Listed.size()) {
        return Listed == Avtos.Names;
    }
    // Reached when the remembered names do not match the list in number; the texts of the items
    // themselves then decide.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() != Avtos.Names[i]) {
            return false;
        }
    }
    return true;
}

void TFleetPanel::ShowNames() {
    QListWidget* list = SmartList->GetListBox();
    list->clear();
    list->addItems(Avtos.Names);
    // QStringList shares its data until one side changes, so this copies no strings.
    Listed = Avtos.Names;
}

void TFleetPanel::AvtoListClick(QWidget*) {
    const int i = SelectedAvto();
    if (i < 0) {
        return;
    }
    // The owner hears of the choice before the record is read and also for a vehicle without a
    // position.
    if (OnChosen) {
        OnChosen(i);
    }
    const TAvtoRec rec = Avtos.GetAvto(i);
    SmartList->ShowName(rec.AvtoID.Text() + u' ' + rec.AvtoName.Text());
    if (!rec.HasPosition) {
        SmartList->ShowNoPosition();
        return;
    }
    SmartList->ShowSpeed(rec.Speed);
    SmartList->ShowCourse(rec.Course);
    // Converted at each showing, so ShowChosen is enough to bring a changed hour offset into view.
    SmartList->ShowTime(Clock.ToLocal(rec.FixTime));
}

void TFleetPanel::ShowNoPosition() { SmartList->ShowNoPosition(); }

void TFleetPanel::ShowDirectory(bool keepChoice) {
    // Refilling the list drops the chosen row, so it is done only when the names differ or the
    // choice need not be kept; otherwise just the figures are renewed.
    if (!keepChoice || !ShowsNames()) {
        ShowNames();
    } else {
        ShowChosen();
    }
}

void TFleetPanel::ShowChosen() {
    if (const int chosen = SelectedAvto(); chosen >= 0) {
        // Goes the same way as a new choice, so OnChosen runs again for the same vehicle.
        SelectAvto(chosen);
    }
}

void TFleetPanel::SelectAvto(int i) {
    QListWidget* list = SmartList->GetListBox();
    {
        const QSignalBlocker quiet(list);  // the handler runs once, below
        // A row of -1 clears the choice, and the handler below then returns without showing
        // anything.
        list->setCurrentRow(i);
    }
    AvtoListClick(list);
}

void TFleetPanel::AvtoListDblClick(QWidget* sender) {
    const int i = SelectedAvto();
    if (i < 0) {
        return;
    }
    AvtoListClick(sender);
    if (OnCentre) {
        OnCentre(i);
    }
}
