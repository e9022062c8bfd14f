#pragma once

#include <QWidget>

#include <QStringList>

#include <functional>
#include <optional>

class ClickLabel;
class TAvtoListBox;
class QGroupBox;
class QLabel;
class QListWidget;

// What the panel shows for a vehicle the server gave no position of.
inline constexpr char16_t NoPositionText[] = u"Нет данных о местоположении";

// The entry from `from` on, round to the start, whose text holds `text` with case
// ignored; -1 when none does or the text is empty.
int FindAvto(const QStringList& entries, const QString& text, int from);

// The fleet panel floating over the map: the vehicle list, the chosen vehicle's
// state (fix time, moving or standing, heading arrow or stop sign) and the command
// "Опросить". It paints its own rounded body and title band, can be dragged with
// the left button and folded to its title band with the right one.
class TSmartList : public QWidget {
    Q_OBJECT

public:
    using Handler = std::function<void(QWidget* sender)>;

    static constexpr int HeaderHeight = 18;
    static constexpr int ExpandedHeight = 256;
    static constexpr int CaptionLeft = 20;

    explicit TSmartList(QWidget* owner);

    void SetCaption(const QString& caption);
    QString Caption() const { return CaptionText; }
    // Places and captions the children for the panel's width; called once.
    void BuildLayout();

    QListWidget* GetListBox() const;
    // A first start has no server to ask: the empty list says where to give one,
    // until its first entry comes.
    void ShowFirstStartHint();
    void DisableCommands();
    void EnableCommands();

    // The vehicle whose state the information box shows, before its figures.
    void ShowName(const QString& name);
    QString ShownName() const;
    void ShowSpeed(int speed);
    void ShowCourse(int course);
    void ShowTime(double localTime);
    // In place of the time, the speed and the course: "Нет данных о местоположении".
    void ShowNoPosition();

    // The list takes the keyboard, and the entry after the current one that holds the
    // text typed last is chosen.
    void FindNext();
    // What the find field at the list's foot shows: "Поиск: ТЕКСТ" or "Не найдено:
    // «ТЕКСТ»"; empty while it is hidden.
    QString FindText() const;

    void SetOnListClick(Handler handler) { OnListClick = std::move(handler); }
    void SetOnListDblClick(Handler handler) { OnListDblClick = std::move(handler); }
    // Enter in the list; without a handler of its own it acts as a double click.
    void SetOnListEnter(Handler handler) { OnListEnter = std::move(handler); }
    void SetOnPollClick(Handler handler) { OnPollClick = std::move(handler); }

    bool Movable = false;
    bool Collapsible = false;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ShowPicture(const QString& name);

    QString CaptionText;
    QGroupBox* DirBox;
    QGroupBox* InfoBox;
    TAvtoListBox* ListBox;
    QLabel* StateImage;
    QLabel* NameLabel;
    QLabel* DateLabel;
    QLabel* MoveLabel;
    ClickLabel* PollLabel;
    QLabel* FirstStartHint = nullptr;
    int LastSpeed = 0;
    Handler OnListClick, OnListDblClick, OnListEnter, OnPollClick;
    // While the left button drags the panel: where it was taken, in its own coordinates.
    std::optional<QPoint> DragOffset;
};
