// fault_qt_probe: a Qt program that does what the windows do around file work, for the tests
// that show the injection library works in a Qt process: it shows a window offscreen (so Qt loads
// fonts and reads its caches), then saves a file of 100000 bytes in DIR with QSaveFile.
// Prints "opened O written W committed C size S" (S is -1 when no file is there).
//   fault_qt_probe DIR
#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    QLabel label(QStringLiteral("分割 合并 Quellmar"));
    label.show();
    QApplication::processEvents();
    label.grab();

    const QString path = QFile::decodeName(argv[1]) + QStringLiteral("/saved.bin");
    QSaveFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    const QByteArray data(100000, 'x');
    const qint64 written = opened ? file.write(data) : -1;
    const bool committed = opened && file.commit();
    const QFileInfo info(path);
    std::printf("opened %d written %lld committed %d size %lld\n", opened ? 1 : 0,
                static_cast<long long>(written), committed ? 1 : 0,
                static_cast<long long>(info.exists() ? info.size() : -1));
    return std::fflush(stdout) == 0 ? 0 : 4;
}
