/*
 * Drives the place dialog against a real main window and checks what a typed latitude and
 * longitude do to the map. A test types both texts, clicks Label3 and then reads the map's
 * MarkPoint, its scale and the picture on display, while the dialog's visibility tells whether the
 * place was accepted. Expected values come from the map's own text conversion, so they can be
 * compared exactly. Other tests cover the layout, reopening, the modal showing from the menu
 * action and use by keyboard alone.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QtTest/QTest>

#include "fleet/uAvtoList.h"
#include "gui/ClickLabel.h"
#include "gui/PictureView.h"
#include "map/uToolForm.h"
#include "support/FormLayout.h"
#include "support/MainWindow.h"
#include "support/Printers.h"

namespace {

// The global ToolForm points at this fixture's dialog for the length of a test, so the window's N5
// action shows the same object that the test inspects. It is set back to null before the members
// are destroyed, which leaves no pointer to a dead form.
class ToolFormTest : public ::testing::Test {
protected:
    ToolFormTest() : Form(*Fixture.Window->Kart, *Fixture.Window->AvtoList) { ToolForm = &Form; }
    ~ToolFormTest() override { ToolForm = nullptr; }

    TMeinKarte& W() { return *Fixture.Window; }
    QLineEdit* Edit(const char* name) {
        return Form.findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    ClickLabel* Go() { return Form.findChild<ClickLabel*>(QStringLiteral("Label3")); }
    // Opens the dialog as the menu would, types the place and clicks "Перейти".
    void GoTo(const char* latitude, const char* longitude) {
        Form.show();
        Edit("Edit1")->setText(QString::fromLatin1(latitude));
        Edit("Edit2")->setText(QString::fromLatin1(longitude));
        QTest::mouseClick(Go(), Qt::LeftButton);
    }
    // The key identifies the picture's present content: equal keys mean that nothing was redrawn,
    // and a different key means a new picture, without comparing pixels.
    qint64 Shown() {
        return W().findChild<PictureView*>(QStringLiteral("Image1"))->Picture().cacheKey();
    }

    // Must stay declared before Form: members are built in this order, and Form's constructor
    // takes references to objects of Fixture.Window. Destruction runs the other way, so the dialog
    // goes first.
    MainWindowFixture Fixture;
    TToolForm Form;
};

// Narrows to float as MarkPoint does, so the tests can use exact equality. QString::number keeps
// six significant digits by default, so pass short values such as 48.75; a longer one would be
// rounded before the conversion.
TMarkPoint Expected(double latitude, double longitude) {
    double x = 0, y = 0;
    TAvtoList().TextToMap(QString::number(latitude), QString::number(longitude), x, y);
    return {float(x), float(y)};
}

}  // namespace

TEST_F(ToolFormTest, TheDialogIsLaidOutAsDesignedAndCaptionedAtEveryShowing) {
    Form.show();
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Korvenet v0.1 Light Компас"));
    EXPECT_EQ(Form.size(), QSize(200, 84));
    ExpectDesignedPlaces(Form, {{"Label1", QRect(8, 10, 0, 0)},
                                {"Edit1", QRect(71, 8, 121, 19)},
                                {"Label2", QRect(8, 35, 0, 0)},
                                {"Edit2", QRect(71, 33, 121, 19)},
                                {"Label3", QRect(149, 63, 0, 0)}});
    // Both edits begin at x 71, so a label reaching further would run under its edit.
    for (const char* name : {"Label1", "Label2"}) {
        const auto* label = Form.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_LE(label->geometry().right(), 71) << name << " ends before its edit";
    }
    EXPECT_EQ(Form.findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Широта:"));
    EXPECT_EQ(Form.findChild<QLabel*>(QStringLiteral("Label2"))->text(),
              QStringLiteral("Долгота:"));
    EXPECT_EQ(Go()->text(), QStringLiteral("Перейти"));
    EXPECT_EQ(Go()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ToolFormTest, ATypedPlaceBecomesTheMarkerInTheMiddleOfTheVisibleMapAtTheSameScale) {
    W().Kart->KartCenter = QPoint(5300, 4400);
    W().Kart->KartScale = 0.16f;
    const qint64 before = Shown();
    GoTo("48.75", "44.58");
    W().Kart->FinishRedraw();
    const TMarkPoint mark = Expected(48.75, 44.58);
    EXPECT_EQ(W().Kart->MarkPoint.X, mark.X);
    EXPECT_EQ(W().Kart->MarkPoint.Y, mark.Y);
    EXPECT_FALSE(Form.isVisible()) << "closed";
    EXPECT_NE(Shown(), before) << "redrawn";
    EXPECT_EQ(W().Kart->KartScale, 0.16f);
    // Projects the marker back to pixels with the projection in force after the move. Two pixels
    // of total distance are allowed for rounding.
    const QPoint marker = W().Kart->Projection().ToPixel(mark.X, mark.Y);
    const QPoint middle = W().Kart->VisibleCentre();
    EXPECT_LE((marker - middle).manhattanLength(), 2)
        << ::testing::PrintToString(marker) << " " << ::testing::PrintToString(middle);

    // The same place without decimal points: 4875 / 100 = 48.75 and 4458 / 100 = 44.58, so the
    // marker must be identical.
    GoTo("4875", "4458");
    EXPECT_EQ(W().Kart->MarkPoint.X, mark.X) << "values above 100 are divided by 100";
    EXPECT_EQ(W().Kart->MarkPoint.Y, mark.Y);
    // Checks X independently of Expected: the longitude's distance from the map's origin divided
    // by the degrees per map unit, about 5109.38 here.
    EXPECT_NEAR(mark.X, (44.58 - 44.510461319444445) / 1.3609999722222455e-05, 0.01);
}

TEST_F(ToolFormTest, ADecimalCommaIsReadAsThePoint) {
    const TMarkPoint mark = Expected(48.75, 44.58);
    // Surrounding spaces are ignored. "4875,0" becomes 4875.0 and is then divided by 100, while a
    // second comma or a comma alone makes no number.
    const struct {
        const char* Latitude;
        const char* Longitude;
        bool Accepted;
    } cases[] = {{"48,75", "44,58", true},
                 {" 48,75 ", "44.58", true},
                 {"4875,0", "4458", true},
                 {"48,7,5", "44,58", false},
                 {",", "44,58", false}};
    for (const auto& c : cases) {
        // Cleared for each case, so a marker left by an earlier accepted case cannot hide a
        // failure, and a rejected case must leave zeros.
        W().Kart->MarkPoint = {};
        GoTo(c.Latitude, c.Longitude);
        EXPECT_EQ(!Form.isVisible(), c.Accepted) << c.Latitude << " " << c.Longitude;
        EXPECT_EQ(W().Kart->MarkPoint.X, c.Accepted ? mark.X : 0.0f) << c.Latitude;
        EXPECT_EQ(W().Kart->MarkPoint.Y, c.Accepted ? mark.Y : 0.0f) << c.Latitude;
        // A rejected place leaves the dialog open; closing it makes the next GoTo a new showing.
        Form.close();
    }
}

TEST_F(ToolFormTest, APlaceThatIsNoNumberLeavesTheDialogOpenAndNothingChanged) {
    GoTo("48.75", "44.58");
    const TMarkPoint mark = W().Kart->MarkPoint;
    const qint64 before = Shown();
    // One bad field is enough to refuse the place. The last pair has a good latitude, so it would
    // reveal a marker updated by halves.
    for (const auto& [latitude, longitude] :
         {std::pair{"", "44.58"}, std::pair{"48,7,5", "44.58"}, std::pair{"48.75", "восток"}}) {
        GoTo(latitude, longitude);
        EXPECT_TRUE(Form.isVisible()) << latitude << " " << longitude;
        EXPECT_EQ(W().Kart->MarkPoint.X, mark.X);
        EXPECT_EQ(W().Kart->MarkPoint.Y, mark.Y);
        EXPECT_EQ(Shown(), before) << "not redrawn";
    }
    EXPECT_TRUE(Fixture.Box.Messages.isEmpty()) << "without a message";
}

TEST_F(ToolFormTest, ReopeningShowsEmptyEditsAndTheMarkerStays) {
    GoTo("48.75", "44.58");
    const TMarkPoint mark = W().Kart->MarkPoint;
    Form.show();
    EXPECT_TRUE(Edit("Edit1")->text().isEmpty());
    EXPECT_TRUE(Edit("Edit2")->text().isEmpty());
    Form.close();
    // Draws the map once more to show that neither reopening nor a redraw drops the marker.
    W().Kart->RedrawKart();
    W().Kart->FinishRedraw();
    EXPECT_EQ(W().Kart->MarkPoint.X, mark.X) << "kept until the next successful \"Перейти\"";
    EXPECT_EQ(W().Kart->MarkPoint.Y, mark.Y);
}

TEST_F(ToolFormTest, APlaceOnTheReferenceLatitudeIsAtMapY0AndShowsNoMarker) {
    W().Kart->KartCenter = QPoint(5000, 0);
    GoTo("48.709830922222224", "44.58");
    EXPECT_EQ(W().Kart->MarkPoint.Y, 0.0f);
    const QImage& shown = W().findChild<PictureView*>(QStringLiteral("Image1"))->Picture();
    // Going to a place centres the map on it, so a marker would appear around the middle of the
    // picture. White beside the middle means that none was drawn, although MarkPoint.X is set.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2 + 1, shown.height() / 2), QColor(Qt::white));
}

TEST_F(ToolFormTest, CompassShowsTheDialogModally) {
    bool modal = false;
    // Queued before the action is triggered, because trigger() does not return while the modal
    // dialog is open. The dialog's own event loop runs this lambda, and its click closes the
    // dialog and lets trigger() return.
    QTimer::singleShot(0, &Form, [&] {
        modal = Form.isModal() && Form.isVisible();
        Edit("Edit1")->setText(QStringLiteral("48.75"));
        Edit("Edit2")->setText(QStringLiteral("44.58"));
        QTest::mouseClick(Go(), Qt::LeftButton);
    });
    W().findChild<QAction*>(QStringLiteral("N5"))->trigger();
    EXPECT_TRUE(modal);
    EXPECT_EQ(W().Kart->MarkPoint.X, Expected(48.75, 44.58).X);
}

// The keyboard alone: each showing starts in "Широта", Enter goes, Esc closes.
TEST_F(ToolFormTest, EnterGoesEscClosesAndEachShowingStartsInLatitude) {
    W().show();
    // The first showing ends with Enter and the second with Esc. Focus was left in Edit2 the first
    // time, so the second pass proves that showing moves it back to Edit1 and empties both edits.
    for (int showing = 0; showing < 2; ++showing) {
        Form.show();
        Form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
        ASSERT_TRUE(Edit("Edit1")->hasFocus()) << "showing " << showing;
        // Keys go to whichever widget has the focus, not to a named edit, so the Tab order is
        // tested too.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("48.72"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("44.52"));
        EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("48.72"));
        EXPECT_EQ(Edit("Edit2")->text(), QStringLiteral("44.52"));
        if (showing == 0) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            EXPECT_FALSE(Form.isVisible());
            EXPECT_EQ(W().Kart->MarkPoint.X, Expected(48.72, 44.52).X);
            EXPECT_EQ(W().Kart->MarkPoint.Y, Expected(48.72, 44.52).Y);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            EXPECT_FALSE(Form.isVisible());
        }
    }
}
