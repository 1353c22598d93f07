#include "shell/built_in_fonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>

namespace nebrix {

QString FallbackMonospaceFace() {
  for (const char* face : {"DejaVu Sans Mono", "Liberation Mono", "Hack"})
    if (QFontDatabase::hasFamily(face)) return face;
  return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

int InstallBuiltInFonts() {
  int added = 0;
  const QString fallback = FallbackMonospaceFace();
  for (const TBuiltInFont& f : kBuiltInFonts) {
    const QString face = f.face;
    if (QFontDatabase::hasFamily(face)) continue;
    QFile file(QString(":/fonts/%1.ttf").arg(f.resource));
    if (file.open(QIODevice::ReadOnly) &&
        QFontDatabase::addApplicationFontFromData(file.readAll()) >= 0) {
      ++added;
      continue;
    }
    QFont::insertSubstitution(face, fallback);
  }
  return added;
}

}  // namespace nebrix
