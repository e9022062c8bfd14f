#pragma once

#include <QImage>
#include <QWidget>

// The image control: shows its own copy of a picture, unscaled, from its top-left
// corner, so a position on the control is a pixel position on the picture. It
// reports every mouse press and every mouse move, buttons held or not.
class PictureView : public QWidget {
    Q_OBJECT

public:
    explicit PictureView(QWidget* parent = nullptr);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return Shown; }

Q_SIGNALS:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint position);
    void MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons, QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QImage Shown;
};
