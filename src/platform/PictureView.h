#pragma once

#include <QImage>
#include <QWidget>

// The image control: shows its own copy of a picture, unscaled, from its top-left
// corner, so a position on the control is a pixel position on the picture.
class PictureView : public QWidget {
    Q_OBJECT

  public:
    explicit PictureView(QWidget* parent = nullptr);

    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return Shown; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage Shown;
};
