#pragma once

#include <memory>

#include "MapWriter.h"
#include "app/Unit1.h"
#include "fleet/FleetPanel.h"
#include "link/RequestController.h"
#include "map/KartView.h"
#include "routes/TraceCommand.h"
#include "support/Sandbox.h"

// A main window started in a sandbox over the given default map (an empty one
// unless a test writes its own first), with no settings file.
struct MainWindowFixture {
    explicit MainWindowFixture(const MapWriter& defaultMap = MapWriter()) {
        defaultMap.Save(Box.FilePath(QStringLiteral("mapsVolg.rn")));
        Window = std::make_unique<TMeinKarte>();
        Box.Messages.clear();
    }
    ~MainWindowFixture() {
        if (Window) {
            Window->Settings.ServerPort =
                QStringLiteral("0");  // the exit saves the settings quietly
        }
        Window.reset();
    }

    Sandbox Box;
    std::unique_ptr<TMeinKarte> Window;
};
