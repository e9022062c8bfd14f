#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class SplashForm;
}

// One borderless window for two jobs: the about box, shown modally, and the
// loading notice "ИДЕТ ЗАГРУЗКА...", shown without waiting while a map loads. The
// loading notice also tells of a wait for the secret store.
class TSplashForm : public QDialog {
    Q_OBJECT

public:
    explicit TSplashForm(QWidget* parent = nullptr);
    ~TSplashForm() override;

    // The next showing is the loading notice; shows it without waiting.
    void ShowLoadingMode();
    // The next showing is the loading notice with the line of a wait for the secret
    // store, at the top of the screen; shows it without waiting.
    void ShowStoreWaitMode();

    void Label1Click();  // "Ok"
    void Label6Click();  // "Посетить сайт"

    bool LoadingMode = false;
    bool StoreWaitMode = false;

protected:
    void showEvent(QShowEvent* event) override;
    // Enter acts as "Ok" where it is shown.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();

    std::unique_ptr<Ui::SplashForm> ui;
};

extern TSplashForm* SplashForm;
