#include "gui/skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTranslator>

// The resources live in a static library; their registration has to be pulled in by name.
static void InitQuellmarResources() {
    Q_INIT_RESOURCE(quellmar);
}

namespace quellmar {

QStringList SongSubstitutes() {
    // Song (Ming) faces first. Noto Serif CJK leads: its Latin letters read right at small sizes
    // (AR PL UMing draws "ll" much like "11") and it has a real bold face.
    return {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
            QStringLiteral("AR PL UMing TW"),    QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Droid Sans Fallback")};
}

QStringList SansSerifSubstitutes() {
    QStringList faces{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Noto Sans")};
    // Paths typed into these edits may hold Chinese names.
    faces.append(SongSubstitutes());
    return faces;
}

void ApplySkin(QApplication& app) {
    InitQuellmarResources();

    QFont::insertSubstitutions(QStringLiteral("宋体"), SongSubstitutes());
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), SansSerifSubstitutes());
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    QApplication::setFont(font);

    // A fixed base style, so the look does not depend on the desktop's theme.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        QApplication::setStyle(fusion);
    }
    QFile sheet(QStringLiteral(":/quellmar/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    }
    QApplication::setWindowIcon(PictureIcon(QStringLiteral("quellmar")));

    // OK/Cancel and the file dialogs in the language of the rest of the interface.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

QIcon PictureIcon(const QString& name) {
    InitQuellmarResources();
    // Drawn here rather than through Qt's SVG plugins, which a system may lack.
    QSvgRenderer renderer(QStringLiteral(":/quellmar/icons/%1.svg").arg(name));
    if (!renderer.isValid()) {
        return {};
    }
    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quellmar
