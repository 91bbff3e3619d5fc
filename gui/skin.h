// The program's look: fonts that show Chinese on any Linux desktop, the light flat stylesheet,
// the pictures, and Qt's own dialog texts in Chinese.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

class QApplication;

namespace quellmar {

// The faces that stand in for the design's "宋体" (Ming faces whose Latin letters read right
// first, then any CJK face) and for
// "MS Sans Serif", in order of preference.
QStringList SongSubstitutes();
QStringList SansSerifSubstitutes();

// Font substitutions, application font ("宋体", 12 px), widget style, stylesheet, window icon and
// the Chinese texts of Qt's dialogs. Call once, after the application object exists.
void ApplySkin(QApplication& app);

// A picture of the resource file ("exit", "rename", "help", "quellmar") as an icon, drawn at each
// size the first time that size is shown; a null icon when there is no such picture.
QIcon PictureIcon(const QString& name);

} // namespace quellmar
