/*
 * Starts the program, runs its event loop and takes it down in a fixed order. The main window is
 * created before the dialogs because two of them are built from its members, and it is destroyed
 * after them for the same reason.
 */
#include <memory>

#include "app/Title.h"
#include "app/Unit1.h"
#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "gui/Application.h"
#include "gui/SessionBus.h"
#include "gui/TerminationSignals.h"
#include "map/uToolForm.h"
#include "routes/uTraceLoader.h"

int main(int argc, char** argv) {
    NoSessionBusOfOurOwn();
    TApplication application(argc, argv);

    auto splash = std::make_unique<TSplashForm>();
    SplashForm = splash.get();
    TApplication::SetTitle(QString::fromUtf16(ApplicationTitle));

    // The main window reads the settings while it is created; the dialogs after it find them set.
    auto meinKarte = std::make_unique<TMeinKarte>();
    CloseOnTermination(*meinKarte);
    auto options = std::make_unique<TOptionsForm>(meinKarte->Settings, meinKarte->Clock);
    OptionsForm = options.get();
    options->OnServerChanged = [&meinKarte] { meinKarte->ServerSettingsChanged(); };
    auto tool = std::make_unique<TToolForm>(*meinKarte->Kart, *meinKarte->AvtoList);
    ToolForm = tool.get();
    auto traceWizard = std::make_unique<TTraceWizard>();
    TraceWizard = traceWizard.get();

    meinKarte->showMaximized();
    const int result = application.exec();

    // Each global pointer is cleared before its form is destroyed. The main window saves the
    // settings last, and the notice shown while the secret store is slow tests SplashForm, so it
    // must find null there, not a freed form.
    SplashForm = nullptr;
    splash.reset();
    TraceWizard = nullptr;
    traceWizard.reset();
    ToolForm = nullptr;
    tool.reset();
    OptionsForm = nullptr;
    options.reset();
    meinKarte.reset();  // writes the settings file
    return result;
}
