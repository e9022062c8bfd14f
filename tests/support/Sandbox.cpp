/*
 * Points the program's global hooks at one test's own values and withdraws them at the end. The
 * hooks hold pointers into the sandbox, so only one can be active at a time.
 */
#include "support/Sandbox.h"

#include <QDir>

#include "app/uSplash.h"
#include "gui/Messages.h"
#include "gui/Screen.h"
#include "platform/DateTime.h"
#include "platform/FreeSpace.h"
#include "platform/ProgramFolder.h"

Sandbox::Sandbox() : PreviousCurrent(QDir::currentPath()), Splash(std::make_unique<TSplashForm>()) {
    SetProgramFolderForTesting(Dir.path());
    QDir::setCurrent(Dir.path());
    SplashForm = Splash.get();
    SetSecretStoreForTesting(&Secrets);
    // Reads FreeBytes at each query, so a test can change it midway.
    SetFreeSpaceQueryForTesting([this](const QString&) { return FreeBytes; });
    SetScreenSizeForTesting(TestScreen);
    SetMessageSink([this](const QString& text) { Messages.append(text); });
}

// Hooks go before the members they refer to, and the current folder is left before Dir removes it.
Sandbox::~Sandbox() {
    SetMessageSink({});
    DateTime::SetClockForTesting({});
    SetScreenSizeForTesting({});
    SetFreeSpaceQueryForTesting({});
    SetSecretStoreForTesting(nullptr);
    SetProgramFolderForTesting({});
    SplashForm = nullptr;
    QDir::setCurrent(PreviousCurrent);
}

QString Sandbox::Folder() const { return Dir.path() + u'/'; }

QString Sandbox::FilePath(const QString& name) const { return Folder() + name; }
