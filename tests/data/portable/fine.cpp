// A fixture of the portability check: member calls of the same names are not system calls.
#include <QFile>

void Tidy(QFile& file) {
    file.flush();
    QFile::remove(file.fileName());
    file.close();
}
