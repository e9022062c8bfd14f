#pragma once

#include <QImage>
#include <QTransform>
#include <QWidget>

// The image control: shows its own copy of a picture, unscaled, from its top-left
// corner, so a position on the control is a pixel position on the picture; or, for a
// while, the same picture moved and scaled to where a new one will show it. It
// reports every mouse press and every mouse move, buttons held or not, and the
// mouse wheel in whole steps.
class PictureView : public QWidget {
    Q_OBJECT

public:
    explicit PictureView(QWidget* parent = nullptr);

    // Shows the picture as it is.
    void SetPicture(const QImage& picture);
    // Shows the picture given last through a transform of its pixels to the control's
    // (a translation and a scale), white where it does not reach.
    void SetPreview(const QTransform& shownToControl);
    const QTransform& Preview() const { return Transform; }
    const QImage& Picture() const { return Shown; }

Q_SIGNALS:
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint position);
    void MouseMove(Qt::KeyboardModifiers shift, Qt::MouseButtons buttons, QPoint position);
    // Steps of 120 units (one notch), positive away from the user; a fine-grained
    // wheel's small deltas are added up until they make a whole step.
    void MouseWheel(int steps, QPoint position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QImage Shown;
    QTransform Transform;
    int WheelDelta = 0;  // not yet a whole step
};
