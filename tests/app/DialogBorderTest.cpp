#include <gtest/gtest.h>

#include <QWindow>

#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "map/uToolForm.h"
#include "routes/uTraceLoader.h"
#include "support/MainWindow.h"
#include "support/Printers.h"

// A modal dialog that the window manager could minimize on its own would leave the
// main window blocked with nothing on screen to close: every dialog is a tool window
// of the main window, with no minimize or maximize box.
TEST(DialogBorder, TheDialogsAreToolWindowsTransientForTheMainWindow) {
    MainWindowFixture fixture;
    fixture.Window->show();
    TOptionsForm options(fixture.Window->Settings, fixture.Window->Clock);
    TTraceWizard wizard;
    TToolForm compass(*fixture.Window->Kart, *fixture.Window->AvtoList);
    const struct {
        const char* Name;
        QWidget* Dialog;
        bool Captioned;
        bool OnTop;
    } cases[] = {{"options dialog", &options, true, true},
                 {"about box", SplashForm, false, true},
                 {"route wizard", &wizard, true, false},
                 {"go-to dialog", &compass, true, true}};
    for (const auto& c : cases) {
        const Qt::WindowFlags flags = c.Dialog->windowFlags();
        EXPECT_EQ(c.Dialog->windowType(), Qt::Tool) << c.Name;
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint))
            << c.Name;
        EXPECT_EQ(flags.testFlag(Qt::WindowStaysOnTopHint), c.OnTop) << c.Name;
        EXPECT_EQ(flags.testFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint), c.Captioned)
            << c.Name;
        EXPECT_EQ(flags.testFlag(Qt::FramelessWindowHint), !c.Captioned) << c.Name;

        c.Dialog->show();
        ASSERT_NE(c.Dialog->windowHandle(), nullptr) << c.Name;
        EXPECT_EQ(c.Dialog->windowHandle()->transientParent(), fixture.Window->windowHandle())
            << c.Name;
        c.Dialog->hide();
    }
}
