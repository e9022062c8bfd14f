#pragma once

#include <QLabel>

// A label that acts as a command: hand cursor, underlined under the mouse, and a
// click when the left button is released over it. The tag tells apart labels that
// share one handler. Hiding it ends the underline: a dialog that closes under the
// pointer gets no leave event, and would show the label underlined next time.
class ClickLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int tag READ tag WRITE setTag)

public:
    explicit ClickLabel(QWidget* parent = nullptr);

    int tag() const { return Tag; }
    void setTag(int tag) { Tag = tag; }

Q_SIGNALS:
    void clicked(ClickLabel* sender);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetUnderline(bool underline);

    int Tag = 0;
};
