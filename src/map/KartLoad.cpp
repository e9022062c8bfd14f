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

namespace {
// Figures whose box covers more than this many square map units are large areas.
constexpr int64_t LargeAreaLimit = 5000;
}  // namespace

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

void TMeinKarte::ReadKart(QFile& file) {
    // One sequential read; the records are then sorted into the layers unchanged.
    const QByteArray bytes = file.readAll();
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    for (qsizetype start = KartFileHeaderSize; start < size;) {
        const auto header = ReadRecord<TKartHeader>(data + start, size - start);
        if (header.Length <= 0) {
            throw std::runtime_error("record length");
        }
        // A record cut short by the end of the file keeps what is there.
        const QByteArrayView record(data + start, std::min<qsizetype>(header.Length, size - start));
        if (header.Kind == kkArea || header.Kind == kkLine) {
            (BoxArea(header) > LargeAreaLimit ? LargeLayer : SmallLayer).Write(record);
        } else if (header.Kind == kkLabel) {
            LabelLayer.Write(record);
        }
        start += header.Length;
    }
    // A read error midway leaves the records before it in the layers.
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(file.errorString().toStdString());
    }
}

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
