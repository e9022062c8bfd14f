#pragma once

#include <QImage>
#include <QWidget>

// The image control: shows its own copy of a picture, unscaled, from its top-left
// corner, so a position on the control is a pixel position on the picture. It
// reports every mouse press and every mouse move, buttons held or not, and the
// mouse wheel in whole steps.
class PictureView : public QWidget {
    Q_OBJECT

public:
    explicit PictureView(QWidget* parent = nullptr);

    void SetPicture(const QImage& picture);
    // Lets go of the picture shown, so that its owner may draw on it in place instead
    // of detaching a copy from the one shown. Until the next SetPicture a paint shows
    // nothing new: the owner redraws on the GUI thread, where no paint can run meanwhile.
    void ReleasePicture() { Shown = QImage(); }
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
    int WheelDelta = 0;  // not yet a whole step
};
