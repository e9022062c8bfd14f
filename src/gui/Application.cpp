#include "gui/Application.h"

#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include <exception>
#include <memory>

#include "gui/FormFont.h"
#include "gui/Messages.h"
#include "gui/Resources.h"
#include "platform/ProgramFolder.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Names the user's data folder (~/.local/share/Korvenet) and the desktop entry.
    setApplicationName(QStringLiteral("Korvenet"));
    setDesktopFileName(QStringLiteral("korvenet"));
    // Qt keeps its own state, the file dialog's folders and history, in the user's
    // "QtProject" settings: kept with the program's own files, not as a stray file
    // in the user's configuration folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ProgramFolder());
    InitResources();
    UseFormFont();
    InstallQtTranslations(QLocale::system());
}

namespace {
QString& TitleText() {
    static QString title;
    return title;
}
}  // namespace

QString TApplication::Title() { return TitleText(); }

void TApplication::SetTitle(const QString& title) { TitleText() = title; }

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ShowMessage(QString::fromUtf8(error.what()));
    }
    return false;
}

bool InstallQtTranslations(const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    QCoreApplication::installTranslator(translator.release());
    return true;
}
