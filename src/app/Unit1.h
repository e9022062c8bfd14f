#pragma once

#include <QMainWindow>
#include <QPoint>

#include <memory>

class QPropertyAnimation;
class TConfigClass;
struct TConfigRec;

namespace Ui {
class MeinKarte;
}

// The main window. It builds every long-lived object at creation, starts every
// command from its menu, fades out when closed and writes the settings when destroyed.
class TMeinKarte : public QMainWindow {
    Q_OBJECT

  public:
    explicit TMeinKarte(QWidget* parent = nullptr);
    ~TMeinKarte() override;

    // Menu handlers.
    void N2Click();       // "Настройки..."
    void N4Click();       // "Выход"
    void AboutMeClick();  // "О программе..."

    // The view: the map point at the picture's centre and the pixels per map unit.
    QPoint KartCenter;
    float KartScale = 0.02f;

    std::unique_ptr<TConfigClass> Config;

  protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose

  private:
    void FormCreate();
    void FormDestroy();
    // The settings record's values become the running state, and back.
    void TakeOverSettings(const TConfigRec& rec);
    void FillSettings(TConfigRec& rec) const;

    std::unique_ptr<Ui::MeinKarte> ui;
    // Where the fleet panel stands, in client coordinates.
    QPoint ListPlace;
    QPropertyAnimation* Fade = nullptr;
    bool Faded = false;
};
