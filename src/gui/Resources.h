#pragma once

#include <QImage>
#include <QString>

// Registers the program's pictures and forms; call once, after the application object.
void InitResources();
// A picture of the program's resources by name, without regard to case.
QImage LoadResourcePicture(const QString& name);
