#include "gui/skin.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIconEngine>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTranslator>

#include <map>
#include <memory>
#include <tuple>

// The resources live in a static library; their registration has to be pulled in by name.
static void InitQuellmarResources() {
    Q_INIT_RESOURCE(quellmar);
}

namespace quellmar {

namespace {

// A picture drawn at the size it is asked for, when it is first asked for, and kept. A window asks
// for one or two sizes of a picture; drawing every usual size up front, the largest ones included,
// was most of the time it took to create the main window.
class PictureEngine final : public QIconEngine {
public:
    explicit PictureEngine(std::shared_ptr<QSvgRenderer> renderer)
        : renderer_(std::move(renderer)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const Key key{size.width(), size.height(), mode, state};
        const auto kept = drawn_.find(key);
        if (kept != drawn_.end()) {
            return kept->second;
        }
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            renderer_->render(&painter);
        }
        // Disabled and selected looks as the style makes them for any icon.
        if (mode != QIcon::Normal) {
            QStyleOption option(0);
            option.palette = QGuiApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        drawn_.emplace(key, pixmap);
        return pixmap;
    }

    // Drawn at the resolution of what it is painted on (twice the size on a screen of twice the
    // resolution), so that it stays sharp.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state));
    }

    // The sizes offered where a list is asked for (a desktop picks its window icon from them).
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : {16, 20, 24, 32, 40, 48, 64, 128, 256}) {
            sizes.append(QSize(side, side));
        }
        return sizes;
    }

    QIconEngine* clone() const override { return new PictureEngine(*this); }

private:
    using Key = std::tuple<int, int, QIcon::Mode, QIcon::State>;
    std::shared_ptr<QSvgRenderer> renderer_;
    std::map<Key, QPixmap> drawn_;
};

} // namespace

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
    auto renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/quellmar/icons/%1.svg").arg(name));
    if (!renderer->isValid()) {
        return {};
    }
    return QIcon(new PictureEngine(std::move(renderer)));
}

} // namespace quellmar
