/*
 * Drives the options dialog through its real child widgets, found by object name, and checks what
 * reaches the settings and the clock that the fixture shares with it. The form is built on the
 * first call of Form(), after SetUp has filled both, and each helper that goes through Form() also
 * shows the dialog again if it was closed. Tests that ask whether it closed therefore look at
 * Created directly. Typed values, key presses and clicks go in on one side; settings, visibility,
 * geometry and drawn pixels are compared on the other.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEnterEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QtTest/QTest>

#include "app/uOptionsForm.h"
#include "gui/ClickLabel.h"
#include "support/FormLayout.h"
#include "support/Printers.h"
#include "support/Sandbox.h"

namespace {

class OptionsFormTest : public ::testing::Test {
protected:
    // Runs before each test. The four texts all differ, so an edit tied to the wrong setting shows
    // up as a wrong value.
    void SetUp() override {
        Settings.ServerAddress = QStringLiteral("10.0.0.1");
        Settings.ServerPort = QStringLiteral("7001");
        Settings.UserLogin = QStringLiteral("оператор");
        Settings.UserPassword = QStringLiteral("тайна");
        Clock.HoursOffset = 3;
    }

    // Created once the settings are set, as at start-up; shown as the menu would.
    TOptionsForm& Form() {
        // A test that needs other starting values must set them before its first call here, as the
        // test with an offset of 20 does.
        if (!Created) {
            Created = std::make_unique<TOptionsForm>(Settings, Clock);
        }
        // On a visible dialog this changes nothing; on a closed one it starts a new showing. A
        // lookup after Save or Cancel thus reopens the form.
        Created->show();
        return *Created;
    }
    // findChild gives null for an unknown name, and the callers use the result unchecked, so the
    // names must match the form's object names.
    QLineEdit* Edit(const char* name) {
        return Form().findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    QComboBox* Hours() { return Form().findChild<QComboBox*>(QStringLiteral("ComboBox1")); }
    void Click(const char* label) {
        QTest::mouseClick(Form().findChild<ClickLabel*>(QString::fromLatin1(label)),
                          Qt::LeftButton);
    }
    // Label3 is the command that saves and Label4 the one that cancels; both are clickable labels,
    // not buttons.
    void Save() { Click("Label3"); }
    void Cancel() { Click("Label4"); }

    Sandbox Box;
    TConnectionSettings Settings;
    TLocalClock Clock;
    // Declared last, so it is destroyed first: the form goes while the settings and clock it was
    // built on still exist.
    std::unique_ptr<TOptionsForm> Created;
};

// The first and last rows, in the form, that hold dark pixels of a text drawn inside
// a control's area; a box's frame of 3 pixels is left out.
std::pair<int, int> InkRows(const QImage& form, const QWidget& control) {
    // A label is scanned over its whole area; for the other controls the border must stay out, or
    // its dark lines would count as text.
    const int frame = qobject_cast<const QLabel*>(&control) ? 0 : 3;
    // Controls inside a group box have coordinates relative to that box, while the image covers
    // the whole window, hence the mapping to the window.
    const QRect area = QRect(control.mapTo(control.window(), QPoint(0, 0)), control.size())
                           .adjusted(frame, frame, -frame, -frame);
    // Both stay -1 when no dark pixel is found.
    int first = -1;
    int last = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // qGray runs from 0 for black to 255 for white. One dark pixel is enough for a row, so
            // the scan then goes on to the next row.
            if (qGray(form.pixel(x, y)) < 96) {
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

}  // namespace

TEST_F(OptionsFormTest, ShowsTheSettingsAndTheTwentyFiveHourEntries) {
    EXPECT_EQ(Form().windowTitle(), QStringLiteral("Korvenet v0.1 Light Настройки"));
    EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(Edit("Edit2")->text(), QStringLiteral("7001"));
    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("оператор"));
    EXPECT_EQ(Edit("Edit4")->text(), QStringLiteral("тайна"));
    EXPECT_EQ(Edit("Edit4")->echoMode(), QLineEdit::Password)
        << "the password is never shown in clear";

    QStringList entries;
    for (int i = 0; i < Hours()->count(); ++i) {
        entries << Hours()->itemText(i);
    }
    QStringList expected;
    for (int h = -12; h <= 12; ++h) {
        expected << QString::number(h);
    }
    EXPECT_EQ(entries, expected);
    // The entries start at -12, so the index is the offset plus 12: 3 + 12 = 15.
    EXPECT_EQ(Hours()->currentIndex(), 15);
    EXPECT_EQ(Hours()->currentText(), QStringLiteral("3"));
}

TEST_F(OptionsFormTest, SaveTakesEveryValueExactlyAsTypedAndCloses) {
    // The leading blank and the port that is no number show that Save neither trims nor checks the
    // texts.
    Edit("Edit1")->setText(QStringLiteral(" 192.168.1.5"));
    Edit("Edit2")->setText(QStringLiteral("порт"));
    Edit("Edit3")->setText(QString());
    Edit("Edit4")->setText(QStringLiteral("новый"));
    Hours()->setCurrentIndex(Hours()->findText(QStringLiteral("-2")));
    Save();
    EXPECT_EQ(Settings.ServerAddress, QStringLiteral(" 192.168.1.5"));
    EXPECT_EQ(Settings.ServerPort, QStringLiteral("порт"));
    EXPECT_EQ(Settings.UserLogin, QString());
    EXPECT_EQ(Settings.UserPassword, QStringLiteral("новый"));
    EXPECT_EQ(Clock.HoursOffset, -2);
    // Asked of Created, since Form() would show the dialog again and hide the result.
    EXPECT_FALSE(Created->isVisible());
}

// From the keyboard: Enter in any box saves, Esc cancels.
TEST_F(OptionsFormTest, EnterSavesAndEscCancels) {
    Edit("Edit1")->setText(QStringLiteral("10.0.0.2"));
    QTest::keyClick(Edit("Edit4"), Qt::Key_Return);
    EXPECT_EQ(Settings.ServerAddress, QStringLiteral("10.0.0.2"));
    EXPECT_FALSE(Created->isVisible());
    // The lookup reopens the dialog that Enter has just closed, so Esc is tried on a second
    // showing.
    Edit("Edit2")->setText(QStringLiteral("1"));
    QTest::keyClick(Hours(), Qt::Key_Escape);
    EXPECT_EQ(Settings.ServerPort, QStringLiteral("7001"));
    EXPECT_FALSE(Created->isVisible());
}

// Each showing finds out whether the store can be used; while it cannot, a note under
// the commands says the password is kept for this run only.
TEST_F(OptionsFormTest, AStoreThatCannotBeUsedIsToldUnderTheCommands) {
    // Set before the first showing, because the dialog looks at the store when it is shown.
    Box.Secrets.Available = false;
    Form();
    EXPECT_EQ(Created->StoreNote(), QStringLiteral("Хранилище паролей недоступно: пароль будет "
                                                   "храниться только до выхода из программы."));
    const auto* note = Created->findChild<QLabel*>(QStringLiteral("StoreNote"));
    ASSERT_NE(note, nullptr);
    // 218 is the height without the note; the form has to grow so that the note fits below the
    // commands.
    EXPECT_GT(Created->height(), 218);
    EXPECT_TRUE(Created->rect().contains(note->geometry()));
    EXPECT_GE(note->y(), 218) << "below the designed form";
    // Closing first makes the next Form() a new showing, which looks at the store again and takes
    // back both the note and the extra height.
    Created->close();
    Box.Secrets.Available = true;
    Form();
    EXPECT_EQ(Created->StoreNote(), QString());
    EXPECT_EQ(Created->height(), 218);
}

// Only a change of where or as whom to log on logs on anew.
TEST_F(OptionsFormTest, SaveReportsAChangedServerOnly) {
    int changes = 0;
    Form().OnServerChanged = [&] { ++changes; };
    // Index 0 is the offset -12, so this Save does change the clock, yet it must not be reported.
    Hours()->setCurrentIndex(0);
    Save();
    EXPECT_EQ(changes, 0);
    for (const char* edit : {"Edit1", "Edit2", "Edit3", "Edit4"}) {
        // Each round reopens the dialog and changes one text, the port from 7001 to 70011 for
        // example, so four saves give four reports.
        Edit(edit)->setText(Edit(edit)->text() + u'1');
        Save();
    }
    EXPECT_EQ(changes, 4);
}

TEST_F(OptionsFormTest, CancelRestoresTheEditsButTheHoursBoxKeepsItsChoice) {
    Edit("Edit1")->setText(QStringLiteral("1.2.3.4"));
    Hours()->setCurrentIndex(Hours()->findText(QStringLiteral("-5")));
    Cancel();
    EXPECT_FALSE(Created->isVisible());
    EXPECT_EQ(Settings.ServerAddress, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(Clock.HoursOffset, 3);

    // The lookup reopens the dialog. The address is back to the saved one, but the hours box still
    // stands at -5, so the Save below writes -5 to the clock.
    EXPECT_EQ(Edit("Edit1")->text(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(Hours()->currentText(), QStringLiteral("-5"));
    Save();
    EXPECT_EQ(Clock.HoursOffset, -5);
}

TEST_F(OptionsFormTest, ClosingByTheTitleBarNeitherSavesNorReverts) {
    Edit("Edit3")->setText(QStringLiteral("черновик"));
    Form().close();
    EXPECT_EQ(Settings.UserLogin, QStringLiteral("оператор"));
    EXPECT_EQ(Edit("Edit3")->text(), QStringLiteral("черновик"));
}

TEST_F(OptionsFormTest, AnOffsetOutsideTheRangeSelectsNothingAndSaveKeepsIt) {
    // Set before the form is built. The entries end at 12, so 20 matches none and the index is -1;
    // Save then has no choice to write.
    Clock.HoursOffset = 20;
    EXPECT_EQ(Hours()->currentIndex(), -1);
    Save();
    EXPECT_EQ(Clock.HoursOffset, 20);
}

TEST_F(OptionsFormTest, TheControlsStandWhereTheFormPlacesThemAndFitInIt) {
    EXPECT_EQ(Form().size(), QSize(275, 218));
    // Positions count from the control's parent: Edit1 and Edit3 have the same rectangle because
    // each lies in its own group box.
    ExpectDesignedPlaces(Form(), {
                                     {"GroupBox1", QRect(7, 1, 261, 72)},
                                     {"Label1", QRect(16, 18, 0, 0)},
                                     {"Edit1", QRect(88, 16, 161, 19)},
                                     {"Label2", QRect(16, 43, 0, 0)},
                                     {"Edit2", QRect(88, 41, 161, 19)},
                                     {"GroupBox2", QRect(7, 79, 260, 72)},
                                     {"Label5", QRect(16, 18, 0, 0)},
                                     {"Edit3", QRect(88, 16, 161, 19)},
                                     {"Label6", QRect(16, 43, 0, 0)},
                                     {"Edit4", QRect(88, 41, 161, 19)},
                                     {"Label7", QRect(23, 160, 0, 0)},
                                     {"ComboBox1", QRect(122, 157, 134, 21)},
                                     {"Label4", QRect(127, 197, 0, 0)},
                                     {"Label3", QRect(212, 197, 0, 0)},
                                 });
}

TEST_F(OptionsFormTest, EveryShowingIsAtTheSamePlaceInTheMiddleOfTheScreen) {
    QList<QRect> places;
    for (int showing = 0; showing < 3; ++showing) {
        places << Form().geometry();
        Cancel();
    }
    EXPECT_EQ(places[1], places[0]);
    EXPECT_EQ(places[2], places[0]);
    // The client area is centred: the frame's size is known only once shown.
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    // One pixel of slack in total, as the centre of a rectangle is rounded to whole pixels.
    EXPECT_LE((places[0].center() - screenCentre).manhattanLength(), 1)
        << places[0].center().x() << "," << places[0].center().y();
}

TEST_F(OptionsFormTest, EachLabelsTextStandsLevelWithTheTextOfItsBox) {
    // Each box shows its label's own text: the same letters in the same font, so
    // level texts ink the same rows.
    const struct {
        const char* Label;
        const char* Box;
    } pairs[] = {{"Label1", "Edit1"},
                 {"Label2", "Edit2"},
                 {"Label5", "Edit3"},
                 {"Label6", "Edit4"},
                 {"Label7", "ComboBox1"}};
    for (const auto& pair : pairs) {
        const auto* label = Form().findChild<QLabel*>(QString::fromLatin1(pair.Label));
        auto* box = Form().findChild<QWidget*>(QString::fromLatin1(pair.Box));
        if (auto* edit = qobject_cast<QLineEdit*>(box)) {
            // Edit4 hides its text, and the characters drawn instead would ink other rows than the
            // label's letters.
            edit->setEchoMode(QLineEdit::Normal);
            edit->setText(label->text());
        } else {
            // The hours box draws its current entry, so that entry's text is replaced to make the
            // box show the label's letters.
            Hours()->setItemText(Hours()->currentIndex(), label->text());
        }
        // One picture of the whole form puts both controls into the same row numbering.
        const QImage form = Form().grab().toImage();
        EXPECT_EQ(InkRows(form, *label), InkRows(form, *box)) << pair.Label << " and " << pair.Box;
    }
}

TEST_F(OptionsFormTest, ACommandClickedAwayKeepsNoUnderlineForTheNextShowing) {
    auto* save = Form().findChild<ClickLabel*>(QStringLiteral("Label3"));
    // The event is built and sent by hand, so the test doesn't depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), save->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(save, &enter);
    ASSERT_TRUE(save->font().underline()) << "underlined under the pointer";
    Save();  // the dialog closes under the pointer: no leave event
    Form();
    EXPECT_FALSE(save->font().underline());
}
