#pragma once

#include <QStringList>

#include <functional>

class QWidget;
class TAvtoList;
class TSmartList;
struct TLocalClock;

// The fleet panel over the map with its list handlers: the list shows the fleet
// table's entries, a click shows the chosen vehicle's state, a double click asks the
// owner to centre the map on it and "Опросить" asks the owner to poll it.
class TFleetPanel {
public:
    TFleetPanel(QWidget* mapArea, const TAvtoList& avtos, const TLocalClock& clock);
    ~TFleetPanel();
    TFleetPanel(const TFleetPanel&) = delete;
    TFleetPanel& operator=(const TFleetPanel&) = delete;

    // The list's current entry, -1 for none.
    int SelectedAvto() const;
    // The list shows the table's names, and whether it does so already.
    void ShowNames();
    bool ShowsNames() const;

    void AvtoListClick(QWidget* sender);
    void AvtoListDblClick(QWidget* sender);
    // List entry i chosen as by a click.
    void SelectAvto(int i);
    // A directory was loaded: the list shows the table's names. With keepChoice a list
    // that shows them already keeps its entry and shows its new figures.
    void ShowDirectory(bool keepChoice);
    // The chosen vehicle's figures shown anew (after the clock changed).
    void ShowChosen();
    // The vehicle chosen has no position to show.
    void ShowNoPosition();

    TSmartList* const SmartList;  // a child of the map area

    std::function<void(int entry)> OnCentre;
    // Enter in the list: the vehicle to the middle of the map the panel leaves free.
    std::function<void(int entry)> OnCentreInView;
    // A vehicle was chosen in the list, by the user or by code.
    std::function<void(int entry)> OnChosen;
    std::function<void()> OnPoll;

private:
    const TAvtoList& Avtos;
    const TLocalClock& Clock;
    QStringList Listed;  // what ShowNames put in the list
};
