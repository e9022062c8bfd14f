/*
 * Draws and runs a panel that floats in its parent widget: a list searched by typing, above a box
 * with a picture and text lines about one entry. User actions leave through the handlers, each
 * tested before its call; state comes in through the Show methods, which write straight to the
 * labels. BuildLayout has to run before ShowName and ShowFirstStartHint, which measure against the
 * widths it sets. ShowSpeed comes before ShowCourse, because the speed it stores decides whether
 * an arrow may replace the stop sign.
 */
#include "fleet/uSmartList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>

#include "gui/ClickLabel.h"
#include "gui/Resources.h"
#include "platform/RegionalFormat.h"

namespace {

const QColor PanelColor(255, 255, 255);
const QColor TitleBandColor(164, 192, 240);

// Both roles are set because a plain widget fills itself with Window and an entry field or view
// with Base. Without the auto fill a child label would not paint the colour at all.
void Paint(QWidget* widget, QColor colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Base, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A flat group box all in the panel's colour: a one-pixel frame with the caption
// on its top line. (The style's own frame would shade the inside of the box.)
class PanelBox : public QGroupBox {
public:
    explicit PanelBox(QWidget* parent) : QGroupBox(parent) { Paint(this, PanelColor); }

protected:
    void paintEvent(QPaintEvent*) override {
        constexpr int CaptionIndent = 8;
        constexpr int CaptionPadding = 2;
        QPainter painter(this);  // on the background filled in the panel's colour
        const QFontMetrics metrics(font());
        painter.setPen(Qt::black);
        // The frame's top runs through the middle of the caption: with a font 14 pixels high it
        // lies at y 7. The one-pixel pen draws one pixel beyond the rectangle's width and height,
        // so right and bottom are drawn in by one to stay inside the widget.
        painter.drawRect(rect().adjusted(0, metrics.height() / 2, -1, -1));
        const QRect caption(CaptionIndent, 0,
                            metrics.horizontalAdvance(title()) + 2 * CaptionPadding,
                            metrics.height());
        // Wipes the frame line behind the caption, so this has to come after the frame and before
        // the text.
        painter.fillRect(caption, PanelColor);
        painter.drawText(caption, Qt::AlignCenter, title());
    }
};

}  // namespace

// The vehicle list: typing finds an entry by any part of its text, shown in a small
// field at the list's foot while it is looked for; Enter acts as a double click.
class TAvtoListBox : public QListWidget {
public:
    explicit TAvtoListBox(QWidget* parent) : QListWidget(parent) {
        // Every entry is one line of one font: a directory of 100 000 is laid out
        // without measuring each.
        setUniformItemSizes(true);
        FindShown.setSingleShot(true);
        FindShown.setInterval(FindShownMs);
    }

    std::function<void()> OnEnter;

    void keyboardSearch(const QString& text) override {
        // Keys typed quickly one after another make one text, as the view's own search does.
        const bool fresh =
            !Typed.isValid() || Typed.elapsed() > QApplication::keyboardInputInterval();
        // "1" and "2" typed quickly look for "12"; after a pause the "2" starts a text of its own.
        Search = fresh ? text : Search + text;
        // Restarted at each key, so the limit applies to the gap between two keys and not to the
        // whole text.
        Typed.start();
        // A new text looks beyond the current entry; a longer one may keep it.
        FindFrom(currentRow() + (fresh ? 1 : 0));
    }
    // Repeats the search with the text kept from the last typing. With no current row (-1) it
    // starts at row 0; with nothing typed yet the choice stays as it is.
    void FindNext() {
        setFocus();
        FindFrom(currentRow() + 1);
    }
    // Gives the text as displayed, so a long one comes back shortened. isVisible() is also false
    // while a parent is hidden, and the result is then empty.
    QString FindText() const {
        return FindField && FindField->isVisible() ? FindField->text() : QString();
    }

protected:
    bool event(QEvent* event) override {
        // The list keeps its own moving keys, and while a text is typed every key of
        // it, from the window's shortcuts.
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Typed is started by keyboardSearch, so a key counts as typing only when it follows
            // another one within the interval. Ctrl combinations are left to the shortcuts.
            const bool typing = Typed.isValid() &&
                                Typed.elapsed() <= QApplication::keyboardInputInterval() &&
                                !key->text().isEmpty() && key->text().at(0).isPrint() &&
                                !(key->modifiers() & Qt::ControlModifier);
            if (typing || key->matches(QKeySequence::MoveToPreviousLine) ||
                key->matches(QKeySequence::MoveToNextLine) ||
                key->matches(QKeySequence::MoveToPreviousPage) ||
                key->matches(QKeySequence::MoveToNextPage)) {
                // Accepting the override makes Qt deliver the key as an ordinary key press instead
                // of triggering a shortcut.
                event->accept();
                return true;
            }
        }
        return QListWidget::event(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        if (FindField) {
            FindField->hide();
        }
        QListWidget::focusOutEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Without a current row Enter goes on to the base class, so OnEnter can rely on a chosen
        // entry.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            currentRow() >= 0) {
            if (OnEnter) {
                OnEnter();
            }
            return;
        }
        QListWidget::keyPressEvent(event);
    }

private:
    // Choosing another row emits currentRowChanged, so a successful search reaches the panel's
    // OnListClick just as a mouse choice does. A match on the row already current emits nothing.
    void FindFrom(int from) {
        QStringList entries;
        for (int i = 0; i < count(); ++i) {
            entries << item(i)->text();
        }
        const int found = FindAvto(entries, Search, from);
        if (found >= 0) {
            setCurrentRow(found);
        }
        // An empty text finds no entry but is not reported as a failure.
        ShowFind(found >= 0 || Search.isEmpty());
    }
    // The field is made at the first search.
    void ShowFind(bool found) {
        if (!FindField) {
            // As a child of the viewport the field lies over the entries and is deleted with the
            // list.
            FindField = new QLabel(viewport());
            FindField->setObjectName(QStringLiteral("FindField"));
            // Clicks pass through the field to the entry underneath.
            FindField->setAttribute(Qt::WA_TransparentForMouseEvents);
            FindField->setAutoFillBackground(true);
            FindField->setBackgroundRole(QPalette::ToolTipBase);
            FindField->setForegroundRole(QPalette::ToolTipText);
            // Connected here and not in the constructor because the label does not exist earlier;
            // as it is made once, the connection is too.
            connect(&FindShown, &QTimer::timeout, FindField, &QWidget::hide);
        }
        const QString text = found ? QStringLiteral("Поиск: %1").arg(Search)
                                   : QStringLiteral("Не найдено: «%1»").arg(Search);
        const QRect area = viewport()->rect();
        // The middle is cut, which keeps both the opening word and the end of what was typed in
        // view.
        FindField->setText(
            FindField->fontMetrics().elidedText(text, Qt::ElideMiddle, area.width() - 4));
        // The size has to follow the new text before the move, which uses the height.
        FindField->adjustSize();
        // bottom() is the last pixel row, hence the + 1: in a viewport 100 high a field of 15 goes
        // to 99 + 1 - 15 = 85 and fills rows 85 to 99.
        FindField->move(area.left(), area.bottom() + 1 - FindField->height());
        FindField->show();
        FindField->raise();
        // Starting a running timer begins its time anew, so the field stays for the full interval
        // after the latest search.
        FindShown.start();
    }

    static constexpr int FindShownMs = 5000;
    QString Search;
    QElapsedTimer Typed;
    QLabel* FindField = nullptr;  // what is looked for, or that nothing holds it
    QTimer FindShown;
};

// Looks at each entry at most once. Called with the row after the current one, it reaches the
// current row last, so a sole match is found again instead of being reported as missing.
int FindAvto(const QStringList& entries, const QString& text, int from) {
    const int n = static_cast<int>(entries.size());
    if (text.isEmpty() || n == 0) {
        return -1;
    }
    for (int k = 0; k < n; ++k) {
        // The double remainder brings any start into 0..n-1, as % keeps the sign in C++. With 5
        // entries a start of 5, one past the end, gives 0, and -1 gives (-1 + 5) % 5 = 4.
        const int i = ((from + k) % n + n) % n;
        if (entries[i].contains(text, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

// The boxes are created before the widgets placed in them, and the Qt parents own them all. The
// lambdas look at the handlers only when a signal comes, so these may be set or replaced after
// construction.
TSmartList::TSmartList(QWidget* owner)
    : QWidget(owner),
      DirBox(new PanelBox(this)),
      InfoBox(new PanelBox(this)),
      ListBox(new TAvtoListBox(DirBox)),
      StateImage(new QLabel(InfoBox)),
      NameLabel(new QLabel(InfoBox)),
      DateLabel(new QLabel(InfoBox)),
      MoveLabel(new QLabel(InfoBox)),
      PollLabel(new ClickLabel(InfoBox)) {
    resize(width(), ExpandedHeight);
    // The cast gives the braced list a single element type, without which it does not compile.
    for (QLabel* label : {DateLabel, MoveLabel, static_cast<QLabel*>(PollLabel), NameLabel}) {
        Paint(label, PanelColor);
    }
    QFont bold = NameLabel->font();
    bold.setBold(true);
    NameLabel->setFont(bold);
    StateImage->setAttribute(Qt::WA_TranslucentBackground);
    ListBox->setFrameShape(QFrame::NoFrame);
    // Follows the current row and not the mouse, so arrow keys, a search and setCurrentRow from
    // code call OnListClick too.
    connect(ListBox, &QListWidget::currentRowChanged, this, [this] {
        if (OnListClick)
            OnListClick(ListBox);
    });
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this] {
        if (OnListDblClick)
            OnListDblClick(ListBox);
    });
    ListBox->OnEnter = [this] {
        if (OnListEnter)
            OnListEnter(ListBox);
        else if (OnListDblClick)
            OnListDblClick(ListBox);
    };
    connect(PollLabel, &ClickLabel::clicked, this, [this] {
        if (OnPollClick)
            OnPollClick(PollLabel);
    });
}

void TSmartList::SetCaption(const QString& caption) {
    CaptionText = caption;
    // The caption is painted by paintEvent and not held by a label, so a change shows only after a
    // repaint.
    update();
}

void TSmartList::BuildLayout() {
    const int w = width();
    DirBox->setTitle(QStringLiteral("Справочник"));
    DirBox->setGeometry(5, HeaderHeight + 5, w - 10, 110);
    InfoBox->setTitle(QStringLiteral("Информация"));
    // bottom() is again the last row inside: DirBox covers 23 to 132, so this box starts at 143,
    // ends at 247 and leaves 8 pixels of the expanded panel below it.
    InfoBox->setGeometry(DirBox->x(), DirBox->geometry().bottom() + 1 + 10, DirBox->width(), 105);
    // Taken after the title and geometry are set, since the contents rectangle depends on both.
    ListBox->setGeometry(DirBox->contentsRect());
    // The children of InfoBox are placed by the height of DirBox, 110: the picture at y 65, the
    // poll label at 35, the movement at 60 and the date at 85. Changing that height moves them
    // all.
    StateImage->move(DirBox->width() - 40, DirBox->height() - 45);
    StateImage->resize(32, 32);
    PollLabel->setText(QStringLiteral("Опросить"));
    // Has to be placed before NameLabel, which takes its own position from it.
    PollLabel->move(10, DirBox->height() - 75);
    MoveLabel->move(10, DirBox->height() - 50);
    DateLabel->move(10, DirBox->height() - 25);
    // Above "Опросить", across the box.
    NameLabel->setGeometry(10, PollLabel->y() - 18, InfoBox->width() - 20,
                           NameLabel->sizeHint().height());
    for (QLabel* label : {DateLabel, MoveLabel, static_cast<QLabel*>(PollLabel)}) {
        label->adjustSize();
    }
    // Also unfolds a panel that was folded to its title band.
    resize(w, ExpandedHeight);
    update();
}

QListWidget* TSmartList::GetListBox() const { return ListBox; }

void TSmartList::ShowFirstStartHint() {
    constexpr int Margin = 4;
    if (!FirstStartHint) {
        FirstStartHint = new QLabel(QStringLiteral("Укажите сервер в Действия → Настройки..."),
                                    ListBox->viewport());
        FirstStartHint->setWordWrap(true);  // a narrow panel folds the line
        FirstStartHint->setAttribute(Qt::WA_TransparentForMouseEvents);
        FirstStartHint->setForegroundRole(QPalette::PlaceholderText);
        // The empty list has no scroll bar: its viewport, not laid out before it is
        // shown, will fill it.
        const int width = ListBox->contentsRect().width() - 2 * Margin;
        FirstStartHint->setGeometry(Margin, Margin, width, FirstStartHint->heightForWidth(width));
        // The connection lasts as long as the hint, so entries added after a later call hide it as
        // well.
        connect(ListBox->model(), &QAbstractItemModel::rowsInserted, FirstStartHint,
                &QWidget::hide);
    }
    FirstStartHint->setVisible(ListBox->count() == 0);
}

// Only the list and the poll label are blocked; the panel can still be dragged and folded, and its
// figures can still change.
void TSmartList::DisableCommands() {
    ListBox->setEnabled(false);
    PollLabel->setEnabled(false);
}

void TSmartList::EnableCommands() {
    ListBox->setEnabled(true);
    PollLabel->setEnabled(true);
}

void TSmartList::ShowPicture(const QString& name) {
    QPixmap picture = QPixmap::fromImage(LoadResourcePicture(name));
    // White pixels become transparent, so the picture shows the box behind it. White inside a
    // drawing is cut out too.
    picture.setMask(picture.createMaskFromColor(Qt::white));
    StateImage->setPixmap(picture);
}

void TSmartList::ShowName(const QString& name) {
    // The tooltip keeps the full name, which ShownName reads back; the label itself may hold a
    // shortened one.
    NameLabel->setToolTip(name);
    NameLabel->setText(
        NameLabel->fontMetrics().elidedText(name, Qt::ElideRight, NameLabel->width()));
}

QString TSmartList::ShownName() const { return NameLabel->toolTip(); }

void TSmartList::FindNext() { ListBox->FindNext(); }

QString TSmartList::FindText() const { return ListBox->FindText(); }

void TSmartList::ShowSpeed(int speed) {
    LastSpeed = speed;
    // A moving vehicle keeps its previous picture here; the arrow comes with the next ShowCourse.
    if (speed != 0) {
        MoveLabel->setText(QStringLiteral("Движение: %1 км/ч").arg(speed));
    } else {
        MoveLabel->setText(QStringLiteral("Стоянка"));
        ShowPicture(QStringLiteral("stop"));
    }
    // No layout manages these labels, so each change of text has to adjust the size or a longer
    // text would be cut off.
    MoveLabel->adjustSize();
}

void TSmartList::ShowCourse(int course) {
    if (LastSpeed == 0) {
        return;  // the stop sign stays
    }
    // Sectors of 45 degrees clockwise from north; 360 is north again.
    const int sector = ((course / 45) % 8 + 8) % 8;
    // A course of 100 gives 100 / 45 = 2 and the picture "a2"; 360 gives 8 % 8 = 0, and -90 gives
    // -2 + 8 = 6.
    ShowPicture(QStringLiteral("a%1").arg(sector));
}

void TSmartList::ShowTime(double localTime) {
    DateLabel->setText(QStringLiteral("Дата: ") + RegionalDateTimeText(localTime));
    DateLabel->adjustSize();
}

void TSmartList::ShowNoPosition() {
    MoveLabel->setText(QString::fromUtf16(NoPositionText));
    MoveLabel->adjustSize();
    DateLabel->setText(QStringLiteral("Дата: "));
    DateLabel->adjustSize();
    StateImage->clear();
}

void TSmartList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(PanelColor);
    // Half a pixel inwards puts the one-pixel pen on pixel centres; on whole coordinates
    // antialiasing would smear the outline over two rows.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(body, 10, 10);
    painter.setBrush(TitleBandColor);
    // Drawn over the body with the same corner radius, so the upper corners of both coincide.
    painter.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, HeaderHeight), 10, 10);
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    // Text drawn at a point stands on its baseline; adding the ascent puts its top 2 pixels below
    // the panel's edge.
    painter.drawText(QPointF(CaptionLeft, 2 + QFontMetricsF(bold).ascent()), CaptionText);
}

// The buttons act on the panel's own surface only: the title band and the margins.
void TSmartList::mousePressEvent(QMouseEvent* event) {
    // A press that a child ignores travels up to its parent, so presses over the boxes and labels
    // can arrive here and have to be told apart.
    if (childAt(event->position().toPoint())) {
        return;
    }
    if (event->button() == Qt::LeftButton && Movable) {
        DragOffset = event->position().toPoint();
    } else if (event->button() == Qt::RightButton && Collapsible) {
        // Any height above the title band counts as expanded and folds to 18; the next right click
        // gives 256. The width stays.
        resize(width(), height() <= HeaderHeight ? ExpandedHeight : HeaderHeight);
    }
}

// The grabbed point stays inside the map area, so the panel can always be taken again.
void TSmartList::mouseMoveEvent(QMouseEvent* event) {
    if (DragOffset && event->buttons().testFlag(Qt::LeftButton)) {
        // The panel moves under the pointer, so the position is turned into the parent's
        // coordinates before it is limited.
        const QPoint grabbed = mapToParent(event->position().toPoint());
        const QRect area = parentWidget()->rect();
        const QPoint kept(std::clamp(grabbed.x(), area.left(), area.right()),
                          std::clamp(grabbed.y(), area.top(), area.bottom()));
        // In a parent 800 wide, a panel taken at x 30 and pulled to x 900 is held at 799 and moves
        // to 769, which leaves 31 of its pixels in view.
        move(kept - *DragOffset);
    }
}

void TSmartList::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a drag does not end it.
    if (event->button() == Qt::LeftButton) {
        DragOffset.reset();
    }
}
