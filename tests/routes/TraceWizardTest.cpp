// The route wizard and the command "Мастер маршрутов...".

#include <gtest/gtest.h>

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

#include "MapWriter.h"
#include "app/uConfigClass.h"
#include "app/uOptionsForm.h"
#include "fleet/uAvtoList.h"
#include "fleet/uSmartList.h"
#include "gui/ClickLabel.h"
#include "platform/RegionalFormat.h"
#include "routes/uTraceLoader.h"
#include "support/MainWindow.h"
#include "support/Printers.h"
#include "support/Sandbox.h"
#include "support/Simulator.h"
#include "trace/uKlientBase.h"

namespace {

TDateTime At(int year, int month, int day, QTime time) {
    return DateTime::Encode(QDate(year, month, day), time);
}

class TraceWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is set before the wizard is created, because creation takes the first date and
        // span from it.
        DateTime::SetClockForTesting([] { return At(2026, 3, 14, QTime(15, 30)); });
        Wizard = std::make_unique<TTraceWizard>();
    }
    template <typename T>
    T* Control(const char* name) const {
        // Controls are looked up by object name and type. A name the wizard does not use gives a
        // null pointer, so the names below have to match its own.
        return Wizard->findChild<T*>(QString::fromLatin1(name));
    }
    QTimeEdit* From() const { return Control<QTimeEdit>("DateTimePicker1"); }
    QTimeEdit* To() const { return Control<QTimeEdit>("DateTimePicker2"); }
    QCalendarWidget* Calendar() const { return Control<QCalendarWidget>("MonthCalendar1"); }
    QCheckBox* Today() const { return Control<QCheckBox>("CheckBox1"); }
    QComboBox* Avtos() const { return Control<QComboBox>("ComboBox1"); }
    void Choose(QDate day, QTime from, QTime to) {
        Calendar()->setSelectedDate(day);
        From()->setTime(from);
        To()->setTime(to);
    }

    // Declared before the wizard, so it is destroyed after it.
    Sandbox Box;
    std::unique_ptr<TTraceWizard> Wizard;
};

TEST_F(TraceWizardTest, CreationShowsTheLastHourAndTheCaptions) {
    EXPECT_EQ(Calendar()->selectedDate(), QDate(2026, 3, 14));
    // The span ends at the next whole minute after 15:30, so that the running minute lies inside
    // it, and begins an hour before that end.
    EXPECT_EQ(From()->time(), QTime(14, 31));
    EXPECT_EQ(To()->time(), QTime(15, 31)) << "the minute of 15:30 whole";
    EXPECT_EQ(From()->displayFormat(), QStringLiteral("hh:mm:ss"));
    EXPECT_TRUE(Wizard->windowTitle().endsWith(QStringLiteral(" Мастер маршрутов")));
    EXPECT_FALSE(Avtos()->isEditable());
}

// The first span never starts on the day before nor ends on the next; a later showing
// keeps the times and moves the date to today.
TEST_F(TraceWizardTest, TheFirstSpanStaysInTodayAndLaterShowingsMoveToToday) {
    // At 00:00:20 an hour back would reach into the day before, so the start stops at 0:00. At
    // 23:59:30 the next whole minute would be midnight of the next day, so the end stops at the
    // last millisecond, while the start is still 23:00.
    const struct {
        QTime Now, From, To;
    } cases[] = {
        {QTime(0, 0, 20), QTime(0, 0), QTime(0, 1)},
        {QTime(0, 59, 59, 999), QTime(0, 0), QTime(1, 0)},
        {QTime(9, 5), QTime(8, 6), QTime(9, 6)},
        {QTime(23, 59, 30), QTime(23, 0), QTime(23, 59, 59, 999)},
    };
    for (const auto& c : cases) {
        DateTime::SetClockForTesting([&] { return At(2026, 3, 14, c.Now); });
        // Each time needs a new wizard, since only creation sets the first span.
        TTraceWizard wizard;
        EXPECT_EQ(wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker1"))->time(), c.From)
            << c.Now.toString().toStdString();
        EXPECT_EQ(wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker2"))->time(), c.To)
            << c.Now.toString().toStdString();
    }
    Wizard->show();
    // A past date and other times are chosen, and the clock then moves two days on. The next
    // showing has to replace the date but leave 8:00 to 9:00 alone.
    Choose(QDate(2026, 3, 10), QTime(8, 0), QTime(9, 0));
    Wizard->close();
    DateTime::SetClockForTesting([] { return At(2026, 3, 16, QTime(7, 0)); });
    Wizard->show();
    EXPECT_EQ(Calendar()->selectedDate(), QDate(2026, 3, 16));
    EXPECT_EQ(From()->time(), QTime(8, 0));
    EXPECT_EQ(To()->time(), QTime(9, 0));
}

TEST_F(TraceWizardTest, ASpanUnderFiveMinutesIsWidenedWithinItsDay) {
    // The missing time is rounded up to whole minutes and taken off the start. 10:00 to 10:02:30
    // lacks 2:30, so three minutes come off and the start is 9:57. For 0:01 to 0:03:30 the same
    // step would leave the day, so the end moves three minutes instead, to 0:06:30. A start moved
    // exactly to 0:00 is still within the day, and a span of exactly five minutes stays as it is.
    const struct {
        QTime From, To;
        QTime WidenedFrom, WidenedTo;
    } cases[] = {
        {QTime(10, 0), QTime(10, 2, 30), QTime(9, 57), QTime(10, 2, 30)},
        {QTime(0, 1), QTime(0, 3, 30), QTime(0, 1), QTime(0, 6, 30)},
        {QTime(10, 0), QTime(10, 4, 59), QTime(9, 59), QTime(10, 4, 59)},
        {QTime(0, 5), QTime(0, 5, 1), QTime(0, 0), QTime(0, 5, 1)},
        {QTime(10, 0), QTime(10, 5), QTime(10, 0), QTime(10, 5)},
        {QTime(23, 58), QTime(23, 59, 59, 999), QTime(23, 54), QTime(23, 59, 59, 999)},
    };
    // Without a vehicle the span would not be accepted, whatever its length.
    Wizard->FillAvtos({QStringLiteral("A100 УАЗ")}, 0);
    for (const auto& c : cases) {
        const std::string name =
            c.From.toString().toStdString() + "–" + c.To.toString().toStdString();
        Choose(QDate(2026, 3, 14), c.From, c.To);
        Wizard->Label4Click();
        EXPECT_EQ(From()->time(), c.WidenedFrom) << name;
        EXPECT_EQ(To()->time(), c.WidenedTo) << name;
        EXPECT_NEAR(Wizard->TraceFrom, At(2026, 3, 14, c.WidenedFrom), 1e-9) << name;
        EXPECT_NEAR(Wizard->TraceTo, At(2026, 3, 14, c.WidenedTo), 1e-9) << name;
        // Date values count days, and a day has 1440 minutes. Rounding up to whole minutes keeps a
        // widened span below six; the small tolerance allows for floating-point error.
        const double minutes = (Wizard->TraceTo - Wizard->TraceFrom) * 1440;
        EXPECT_GE(minutes, 5 - 1e-6) << name;
        EXPECT_LT(minutes, 6) << name;
        // The whole part of a date value is the day, so equal whole parts mean that widening has
        // not crossed midnight.
        EXPECT_EQ(std::floor(Wizard->TraceFrom), std::floor(Wizard->TraceTo)) << name;
        EXPECT_TRUE(Wizard->TraceAccepted) << name;
    }
}

TEST_F(TraceWizardTest, AnEndNotAfterTheStartIsRefusedAndTheDialogStaysOpen) {
    Wizard->FillAvtos({QStringLiteral("A100 УАЗ")}, 0);
    // An end equal to the start is refused like an earlier one; it is not widened as a short span.
    for (const QTime to : {QTime(10, 0), QTime(9, 0)}) {
        Choose(QDate(2026, 3, 14), QTime(10, 0), to);
        // The dialog is shown first, so that its staying visible after the refusal means
        // something.
        Wizard->show();
        Box.Messages.clear();
        Wizard->Label4Click();
        EXPECT_EQ(Box.Messages, QStringList{QStringLiteral("Неправильный временной интервал!")});
        EXPECT_TRUE(Wizard->isVisible());
        EXPECT_FALSE(Wizard->TraceAccepted);
    }
}

TEST_F(TraceWizardTest, TodayTakesTheWholeDayAndLocksTheDateAndTimes) {
    Choose(QDate(2026, 1, 2), QTime(8, 0), QTime(9, 0));
    Today()->click();
    EXPECT_EQ(Calendar()->selectedDate(), QDate(2026, 3, 14));
    EXPECT_EQ(From()->time(), QTime(0, 0));
    EXPECT_EQ(To()->time(), QTime(23, 59, 59, 999));
    EXPECT_FALSE(Calendar()->isEnabled() || From()->isEnabled() || To()->isEnabled());

    DateTime::SetClockForTesting([] { return At(2026, 3, 15, QTime(0, 10)); });
    // The second click clears the box and unlocks the controls, but it also takes the date from
    // the clock again. As midnight has passed, that is now 15 March. The times of the whole day
    // remain.
    Today()->click();
    EXPECT_TRUE(Calendar()->isEnabled() && From()->isEnabled() && To()->isEnabled());
    EXPECT_EQ(Calendar()->selectedDate(), QDate(2026, 3, 15)) << "set once more";
    EXPECT_EQ(To()->time(), QTime(23, 59, 59, 999));

    Wizard->FillAvtos({QStringLiteral("A100 УАЗ")}, 0);
    Wizard->Label4Click();
    EXPECT_EQ(Wizard->TraceTo, At(2026, 3, 15, QTime(23, 59, 59, 999)));
}

TEST_F(TraceWizardTest, TheVehicleBoxAndTheIdentifier) {
    // The identifier is the text before the first blank. The third entry's has 19 letters:
    // SelectedAvtoID() returns them all, while the identifier kept for the request is cut to 16.
    const QStringList names{QStringLiteral("A100 УАЗ-452 Сидоров"), QStringLiteral("B7"),
                            QStringLiteral("ABCDEFGHIJKLMNOPQRS x")};
    Wizard->FillAvtos(names, -1);
    EXPECT_EQ(Avtos()->currentIndex(), 2) << "the last when none is chosen";
    EXPECT_EQ(Wizard->SelectedAvtoID(), QStringLiteral("ABCDEFGHIJKLMNOPQRS"));
    Wizard->Label4Click();
    EXPECT_EQ(Wizard->TraceAvtoID, QByteArray("ABCDEFGHIJKLMNOP")) << "cut to 16";
    Wizard->FillAvtos(names, 1);
    EXPECT_EQ(Wizard->SelectedAvtoID(), QStringLiteral("B7")) << "no blank: the whole text";
    Wizard->FillAvtos(names, 0);
    EXPECT_EQ(Wizard->SelectedAvtoID(), QStringLiteral("A100"));
    Wizard->FillAvtos({}, -1);
    EXPECT_EQ(Avtos()->currentIndex(), -1);
    EXPECT_EQ(Wizard->SelectedAvtoID(), QString());
    // An earlier press in this test was made with a vehicle present, so the false below also shows
    // that no old acceptance remains.
    Wizard->Label4Click();
    EXPECT_FALSE(Wizard->TraceAccepted) << "no vehicle: as if cancelled";
}

TEST_F(TraceWizardTest, ATimeChangedFromTheKeyboardIsTakenWhenEnterShows) {
    Wizard->FillAvtos({QStringLiteral("A100 УАЗ")}, 0);
    Wizard->show();
    From()->setFocus();
    // With the hour section current, each Down key takes off one hour, so three of them turn 14:31
    // into 11:31.
    From()->setCurrentSection(QDateTimeEdit::HourSection);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(From(), Qt::Key_Down);
    }
    // The key goes to the time field and not to a button: it has to take the edited time and
    // accept the dialog in one step.
    QTest::keyClick(From(), Qt::Key_Return);
    EXPECT_NEAR(Wizard->TraceFrom, At(2026, 3, 14, QTime(11, 31)), 1e-9) << "Enter shows";
    EXPECT_TRUE(Wizard->TraceAccepted);
    EXPECT_FALSE(Wizard->isVisible());
}

// The command in a main window, with the wizard driven while it is shown.
class TraceCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The map file and the clock are in place before the window and the wizard are created.
        MapWriter().Save(Box.FilePath(QStringLiteral("mapsVolg.rn")));
        DateTime::SetClockForTesting([] { return At(2026, 3, 14, QTime(15, 30)); });
        Window = std::make_unique<TMeinKarte>();
        Wizard = std::make_unique<TTraceWizard>();
        // The command reaches the wizard through this global pointer, which does not own it;
        // TearDown clears it before the wizard is destroyed.
        TraceWizard = Wizard.get();
        // The fleet is loaded from bytes and its names are put into the panel by hand, so no logon
        // is needed. A101 is the last entry, and the tests below rely on its being preselected
        // when no row is chosen.
        TByteBuffer directory(
            QByteArray("1%A100%UAZ%$GPRMC,083015,A,4845.0,N,04435.0,E,1.0,10,140326,,\r\n"
                       "1%A101%MAZ%$GPRMC,083015,A,4845.0,N,04435.0,E,1.0,10,140326,,\r\n"));
        Window->AvtoList->LoadDirectory(directory);
        Window->Fleet->SmartList->GetListBox()->addItems(Window->AvtoList->Names);
        // A server that takes the connection and never answers keeps a request outstanding.
        ASSERT_TRUE(Listener.listen(QHostAddress::LocalHost, 0));
        Window->Settings.ServerAddress = QStringLiteral("127.0.0.1");
        // Listening on port 0 lets the system pick a free port, which is passed to the window
        // here.
        Window->Settings.ServerPort = QString::number(Listener.serverPort());
    }
    void TearDown() override {
        TraceWizard = nullptr;
        // The window goes first, while the wizard, the listener and the sandbox still exist.
        Window.reset();
    }
    // Runs the command; `act` works the shown wizard and closes it.
    void Run(const std::function<void(TTraceWizard&)>& act) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            shown = Wizard->isVisible();
            act(*Wizard);
        });
        Window->TraceCommand->LoadTraceClick();
        EXPECT_TRUE(shown);
    }
    // Fills in date and times as a user would and presses the button that shows the route, which
    // closes the wizard if the span is accepted.
    static void Show(TTraceWizard& wizard, QDate day, QTime from, QTime to) {
        wizard.findChild<QCalendarWidget*>()->setSelectedDate(day);
        wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker1"))->setTime(from);
        wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker2"))->setTime(to);
        wizard.Label4Click();
    }
    // Replaces the whole cache of A101, so each case starts from exactly the lines it gives.
    void WriteCache(const QByteArray& lines) {
        QFile cache(Box.FilePath(QStringLiteral("A101-Trace.txt")));
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
        cache.write(lines);
    }
    // The window disables its action for opening a map while a request is outstanding; the tests
    // read the state from there.
    bool Busy() const {
        return !Window->findChild<QAction*>(QStringLiteral("OpenKart"))->isEnabled();
    }

    Sandbox Box;
    QTcpServer Listener;
    std::unique_ptr<TMeinKarte> Window;
    std::unique_ptr<TTraceWizard> Wizard;
};

TEST_F(TraceCommandTest, TheWizardPreselectsThePanelsEntryOrTheLastVehicle) {
    for (const int row : {-1, 0}) {
        Window->Fleet->SmartList->GetListBox()->setCurrentRow(row);
        // A value that no combo box returns, so a callback that never ran cannot pass for a
        // result.
        int preselected = -2;
        Run([&](TTraceWizard& wizard) {
            preselected = wizard.findChild<QComboBox*>()->currentIndex();
            wizard.Label5Click();
        });
        // Row -1 means that nothing is chosen in the panel; the wizard then takes the last of the
        // two vehicles, index 1.
        EXPECT_EQ(preselected, row == -1 ? 1 : row);
    }
}

TEST_F(TraceCommandTest, TheWizardShowsOverTheCentreOfTheMainWindow) {
    Window->setGeometry(100, 50, 900, 700);
    Window->show();
    QPoint centre;
    Run([&](TTraceWizard& wizard) {
        // The position is read while the wizard is open, before it is closed.
        centre = wizard.geometry().center();
        wizard.Label5Click();
    });
    // The frame's margin, a pixel or two, shifts the client area from the centre.
    EXPECT_LE((centre - Window->geometry().center()).manhattanLength(), 6)
        << centre.x() << "," << centre.y();
}

TEST_F(TraceCommandTest, CancelOrTheTitleBarButtonEmptiesTheRoute) {
    WriteCache("14.03.2026,10:30:00,A,A101,48.75,44.55,0,10\r\n");
    const std::function<void(TTraceWizard&)> closes[] = {
        [](TTraceWizard& wizard) { wizard.Label5Click(); },
        [](TTraceWizard& wizard) { wizard.close(); },
    };
    for (const auto& close : closes) {
        // Each round builds a route of one point first; otherwise an empty buffer afterwards would
        // prove nothing.
        Window->KlientBase->BuildTrace(LocalDayRequest("A101", At(2026, 3, 14, QTime(10, 0)),
                                                       At(2026, 3, 14, QTime(11, 0)), {}));
        ASSERT_EQ(Window->KlientBase->PointCount, 1);
        Run(close);
        EXPECT_EQ(Window->KlientBase->PointBuf.Size(), 0);
        EXPECT_EQ(Window->KlientBase->PointCount, 0);
        EXPECT_FALSE(Busy());
    }
}

TEST_F(TraceCommandTest, TheServerIsAskedFromWhereTheCacheEnds) {
    // The wizard works in local time, the cache and the server three hours behind it: 10:00 to
    // 12:00 here means 07:00 to 09:00 there.
    Window->Clock.HoursOffset = 3;
    const QTime from(10, 0), to(12, 0);
    // Local 14 March begins at 21:00 on the 13th in server time. The first cache ends at 12:00
    // that day, before the local day starts, so the request begins at 21:00. The second ends at
    // 07:30, within the span, and the request goes on from there. The third reaches 09:00, exactly
    // the span's end, which is enough to ask for nothing.
    const struct {
        const char* Name;
        QByteArray Cache;
        std::optional<TDateTime> Since;  // server time; none: no request
    } cases[] = {
        {"no line on the day: from its start", "13.03.2026,12:00:00,A,A101,48.75,44.55,0,10\r\n",
         At(2026, 3, 13, QTime(21, 0))},
        {"the day ends before the span: from its last line",
         "14.03.2026,07:30:00,A,A101,48.75,44.55,0,10\r\n", At(2026, 3, 14, QTime(7, 30))},
        {"a line at the span's end: the cache covers it",
         "14.03.2026,09:00:00,A,A101,48.75,44.55,0,10\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        WriteCache(c.Cache);
        // Reset so that the value of the case before cannot satisfy the check.
        Window->Requests->TraceSince = 0;
        Run([&](TTraceWizard& wizard) { Show(wizard, QDate(2026, 3, 14), from, to); });
        EXPECT_EQ(Busy(), c.Since.has_value()) << c.Name;
        if (c.Since) {
            EXPECT_NEAR(Window->Requests->TraceSince, *c.Since, 1e-9) << c.Name;
            EXPECT_EQ(Window->Requests->CurrentAvtoID, QByteArray("A101")) << c.Name;
            // The server closes the connection: the request is over.
            ASSERT_TRUE(QTest::qWaitFor([&] { return Listener.hasPendingConnections(); }, 5000))
                << c.Name;
            // Taking the connection and closing it ends the request, so the next case starts with
            // an idle window.
            std::unique_ptr<QTcpSocket>(Listener.nextPendingConnection())->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 5000)) << c.Name;
            Box.Messages.clear();
        }
    }
}

// "Показать" draws the route once: at once when the cache covers the span, else once
// the request ends, whether by a reply, a closed connection or "Прервать запрос".
TEST_F(TraceCommandTest, ARouteRequestDrawsOnceWhenItEnds) {
    Window->Clock.HoursOffset = 3;
    enum class End { None, Closed, Cancelled };
    const struct {
        const char* Name;
        QByteArray Cache;
        End Ending;
    } cases[] = {
        {"the cache covers the span",
         "14.03.2026,08:00:00,A,A101,48.75,44.55,0,10\r\n"
         "14.03.2026,09:00:00,A,A101,48.75,44.55,0,10\r\n",
         End::None},
        {"the server closes", "14.03.2026,07:30:00,A,A101,48.75,44.55,0,10\r\n", End::Closed},
        {"Прервать запрос", "14.03.2026,07:30:00,A,A101,48.75,44.55,0,10\r\n", End::Cancelled},
    };
    for (const auto& c : cases) {
        WriteCache(c.Cache);
        int pictures = 0;
        // Counts finished pictures from before the command runs, so that a redraw started too
        // early or twice is seen.
        const QMetaObject::Connection counting =
            QObject::connect(Window->Kart.get(), &TKartView::Redrawn, [&] { ++pictures; });
        Run([&](TTraceWizard& wizard) {
            Show(wizard, QDate(2026, 3, 14), QTime(10, 0), QTime(12, 0));
        });
        // Holds the server's end of the connection, so that it stays open until the case decides
        // how the request ends.
        std::unique_ptr<QTcpSocket> peer;
        if (c.Ending != End::None) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return Listener.hasPendingConnections(); }, 5000))
                << c.Name;
            peer.reset(Listener.nextPendingConnection());
            // The wait and the finished redraw give a picture started too early the chance to be
            // counted before the check for zero.
            QTest::qWait(30);
            Window->Kart->FinishRedraw();
            EXPECT_EQ(pictures, 0) << c.Name << ": nothing new to show before the end";
            if (c.Ending == End::Closed) {
                peer->close();
            } else {
                Window->Requests->Cancel();
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 5000)) << c.Name;
        }
        // Finishing the redraw and waiting again lets a surplus second picture arrive before the
        // count is compared with one.
        Window->Kart->FinishRedraw();
        QTest::qWait(30);
        // The counter is a local variable of this round, so the connection must not outlive it.
        QObject::disconnect(counting);
        EXPECT_EQ(pictures, 1) << c.Name;
        // A request that was closed or cancelled brings no data, yet the cached line at 07:30
        // server time lies within the span and has to appear as the route.
        EXPECT_GT(Window->KlientBase->PointCount, 0) << c.Name << ": the cache's route drawn";
        Box.Messages.clear();
    }
}

// The route of the cache lies off the picture: "Показать" centres the view on it.
TEST_F(TraceCommandTest, ShowBringsARouteOffThePictureIntoView) {
    // The line at 10:30 is the whole route. The one at 11:30 lies after the span and only shows
    // that the cache reaches beyond its end, so no request is needed.
    WriteCache(
        "14.03.2026,10:30:00,A,A101,48.75,44.55,0,10\r\n"
        "14.03.2026,11:30:00,A,A101,48.75,44.55,0,10\r\n");
    Window->Kart->KartCenter = QPoint(900000, 900000);
    Run([&](TTraceWizard& wizard) {
        Show(wizard, QDate(2026, 3, 14), QTime(10, 0), QTime(11, 0));
    });
    ASSERT_EQ(Window->KlientBase->PointCount, 1);
    double x = 48.75, y = 44.55;
    // GeoToMap replaces both values in place by map coordinates; rounded to whole units they are
    // the expected centre.
    Window->AvtoList->GeoToMap(x, y);
    EXPECT_EQ(Window->Kart->KartCenter, QPoint(int(std::lround(x)), int(std::lround(y))));
    EXPECT_FALSE(Busy()) << "the cache covers the span";
}

// The offset changed in the options with a route drawn and a vehicle chosen: the panel
// and the route's labels show the new local times at once, and the next request asks
// for the new local day.
TEST_F(TraceCommandTest, ANewOffsetAppliesToThePanelTheLabelsAndTheNextRequestAtOnce) {
    WriteCache(
        "14.03.2026,10:30:00,A,A101,48.75,44.55,0,10\r\n"
        "14.03.2026,11:30:00,A,A101,48.76,44.56,0,10\r\n"
        "14.03.2026,12:30:00,A,A101,48.76,44.56,0,10\r\n");  // the cache covers the span
    Window->Kart->KartScale = 2;                             // large enough for the route's labels
    Run([&](TTraceWizard& wizard) {
        Show(wizard, QDate(2026, 3, 14), QTime(10, 0), QTime(12, 0));
    });
    ASSERT_EQ(Window->KlientBase->PointCount, 2);
    ASSERT_FALSE(Busy());
    // The directory gives this vehicle's fix as 08:30:15, which the panel shows unchanged until
    // the offset is set and as 11:30:15 after it.
    Window->Fleet->SelectAvto(0);
    // Looks for a label with exactly the expected text, so the test does not depend on which label
    // shows the date.
    const auto panelShows = [&](QTime time) {
        const QString text = QStringLiteral("Дата: ") + RegionalDateTimeText(At(2026, 3, 14, time));
        for (const QLabel* label : Window->Fleet->SmartList->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(panelShows(QTime(8, 30, 15)));
    const QImage before = Window->Kart->KartBitmap.copy();

    TOptionsForm options(Window->Settings, Window->Clock);
    // The options command uses this global pointer. The form is a local object, so the pointer is
    // cleared as soon as the command has returned.
    OptionsForm = &options;
    // As with the wizard, the menu command returns only when the form has closed, so the timer
    // that works the form has to be started before it.
    QTimer::singleShot(0, [&] {
        options.findChild<QComboBox*>(QStringLiteral("ComboBox1"))
            ->setCurrentText(QStringLiteral("3"));
        options.Label3Click(options.findChild<ClickLabel*>(QStringLiteral("Label3")));
    });
    Window->findChild<QAction*>(QStringLiteral("N2"))->trigger();
    OptionsForm = nullptr;
    Window->Kart->FinishRedraw();
    ASSERT_EQ(Window->Clock.HoursOffset, 3);
    EXPECT_TRUE(panelShows(QTime(11, 30, 15)));
    EXPECT_NE(Window->Kart->KartBitmap, before) << "the labels show the new times";

    Run([&](TTraceWizard& wizard) {
        // 15 March local time begins at 21:00 on the 14th in server time. The cache ends at 12:30
        // that day, so the request has to start at the day's beginning and not at the last line.
        Show(wizard, QDate(2026, 3, 15), QTime(10, 0), QTime(11, 0));
    });
    ASSERT_TRUE(Busy());
    EXPECT_NEAR(Window->Requests->TraceSince, At(2026, 3, 14, QTime(21, 0)), 1e-9)
        << "the local day's start in server time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Listener.hasPendingConnections(); }, 5000));
    std::unique_ptr<QTcpSocket>(Listener.nextPendingConnection())->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 5000));
}

TEST_F(TraceCommandTest, AnUnreadableCacheEndsTheCommandWithNoRequest) {
    WriteCache("kein Datum,10:00:00,A,A101,48.75,44.55,0,10\r\n");
    // The date in the cache cannot be converted. The exception passes out of the command after the
    // wizard was worked, and no request may have been started by then.
    EXPECT_THROW(Run([&](TTraceWizard& wizard) {
                     Show(wizard, QDate(2026, 3, 14), QTime(10, 0), QTime(12, 0));
                 }),
                 std::exception);
    EXPECT_FALSE(Busy());
}

// The simulator serves the first request; the second comes from the cache alone.
TEST(TraceCommandSimulatorTest, TheRouteComesFromTheServerOnceAndThenFromTheCache) {
    Sandbox box;
    MapWriter().Save(box.FilePath(QStringLiteral("mapsVolg.rn")));
    QProcess server;
    const quint16 port =
        StartSimulator(server, {QStringLiteral("--login"), QStringLiteral("dispatcher"),
                                QStringLiteral("--vehicles"), QStringLiteral("3")});
    ASSERT_NE(port, 0);
    TConfigClass config;
    config.Rec.Server = ShortString<16>::FromText(u"127.0.0.1");
    config.Rec.Port = port;
    config.Rec.Login = ShortString<16>::FromText(u"dispatcher");
    config.Rec.Password = ShortString<16>::FromText(u"demo");
    config.Rec.Scale = 0.16f;
    // The settings are saved before the window is created. Nothing below asks for a logon, so the
    // window has to find server, login and password there by itself.
    ASSERT_TRUE(config.Save());
    {
        TMeinKarte window;
        TTraceWizard wizard;
        TraceWizard = &wizard;
        QListWidget* list = window.Fleet->SmartList->GetListBox();
        // Three entries in the list mean that the logon and the vehicle directory have come
        // through; a route can be asked for only then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 3; }, 10000));
        // Yesterday is over, so no part of the span lies in the future and the cache can cover it
        // completely.
        const QDate yesterday = QDate::currentDate().addDays(-1);
        const auto busy = [&] {
            return !window.findChild<QAction*>(QStringLiteral("OpenKart"))->isEnabled();
        };
        // The first round has to leave a request outstanding. Its reply is merged into the cache,
        // so the second round, with the same span, must not become busy at all.
        for (const bool fromServer : {true, false}) {
            QTimer::singleShot(0, [&] {
                wizard.findChild<QCalendarWidget*>()->setSelectedDate(yesterday);
                wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker1"))
                    ->setTime(QTime(10, 0));
                wizard.findChild<QTimeEdit*>(QStringLiteral("DateTimePicker2"))
                    ->setTime(QTime(12, 0));
                wizard.Label4Click();
            });
            window.TraceCommand->LoadTraceClick();
            EXPECT_EQ(busy(), fromServer);
            // Four days of track in parts of 1 KB, each after its "R": on a loaded
            // machine that takes a while.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !busy(); }, 40000));
            // Checked in both rounds, so the cache alone has to give a full route too.
            EXPECT_GT(window.KlientBase->PointCount, 100) << "fromServer " << fromServer;
        }
        EXPECT_TRUE(box.Messages.isEmpty()) << box.Messages.join(u'|').toStdString();
        // Cleared while the wizard still exists; the block's end then destroys wizard and window
        // before the simulator is stopped.
        TraceWizard = nullptr;
    }
    server.terminate();
    server.waitForFinished();
}

}  // namespace
