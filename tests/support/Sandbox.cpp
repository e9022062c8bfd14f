#include "support/Sandbox.h"

#include <QDir>

#include "app/uOptionsForm.h"
#include "app/uSplash.h"
#include "platform/FreeSpace.h"
#include "platform/Messages.h"
#include "platform/ProgramFolder.h"
#include "platform/Screen.h"

namespace {
void ResetSettingsValues() {
    ServerAddress.clear();
    ServerPort.clear();
    UserLogin.clear();
    UserPassword.clear();
    HoursOffset = 0;
}
}  // namespace

Sandbox::Sandbox() : PreviousCurrent(QDir::currentPath()), Splash(std::make_unique<TSplashForm>()) {
    SetProgramFolderForTesting(Dir.path());
    QDir::setCurrent(Dir.path());
    SplashForm = Splash.get();
    SetSecretStoreForTesting(&Secrets);
    SetFreeSpaceQueryForTesting([this](const QString&) { return FreeBytes; });
    SetScreenSizeForTesting(TestScreen);
    SetMessageSink([this](const QString& text) { Messages.append(text); });
    ResetSettingsValues();
}

Sandbox::~Sandbox() {
    ResetSettingsValues();
    SetMessageSink({});
    SetScreenSizeForTesting({});
    SetFreeSpaceQueryForTesting({});
    SetSecretStoreForTesting(nullptr);
    SetProgramFolderForTesting({});
    SplashForm = nullptr;
    QDir::setCurrent(PreviousCurrent);
}

QString Sandbox::Folder() const { return Dir.path() + u'/'; }

QString Sandbox::FilePath(const QString& name) const { return Folder() + name; }
