#pragma once

#include <QApplication>
#include <QLocale>

// The application object. An error that escapes an event handler is shown to
// the user in a message box and the program goes on with the next event.
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The application title: the main window's caption and every message box's.
    static QString Title();
    static void SetTitle(const QString& title);
};

// Qt's own texts (file dialogs, standard buttons) in a locale's language, from the
// translations installed with Qt; false when it has none for that language.
bool InstallQtTranslations(const QLocale& locale);
