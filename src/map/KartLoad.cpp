// Loading a map file into the three layer buffers.

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <stdexcept>

#include "app/Unit1.h"
#include "app/uSplash.h"
#include "map/KartFormat.h"
#include "platform/Application.h"
#include "platform/Messages.h"

bool TMeinKarte::LoadKart(const QString& name) {
    SplashForm->ShowLoadingMode();
    QCoreApplication::processEvents();

    LargeLayer.Clear();
    SmallLayer.Clear();
    LabelLayer.Clear();
    bool loaded = false;
    if (QFileInfo::exists(name)) {
        try {
            QFile file(name);
            if (!file.open(QIODevice::ReadOnly)) {
                throw std::runtime_error(file.errorString().toStdString());
            }
            ReadKart(file);
            loaded = true;
        } catch (const std::exception&) {
            ShowMessage(QStringLiteral("Проблема загрузки файла/файл поврежден: ") + name);
        }
    }
    SplashForm->hide();
    return loaded;
}

void TMeinKarte::ReadKart(QFile& file) { ReadKartFile(file, LargeLayer, SmallLayer, LabelLayer); }

void TMeinKarte::OpenKartClick() {
    OpenDialog1->setWindowTitle(TApplication::Title() + QStringLiteral(" Открыть карту..."));
    if (OpenDialog1->exec() != QDialog::Accepted || OpenDialog1->selectedFiles().isEmpty()) {
        return;
    }
    if (LoadKart(OpenDialog1->selectedFiles().constFirst())) {
        RedrawKart();
    } else {
        ClearKart();
    }
}
