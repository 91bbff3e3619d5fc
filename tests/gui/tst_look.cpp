// Every window shows all of its texts: in the faces of the program's choice, which have the
// Chinese glyphs and Latin letters that read right, in full, and without running into a
// neighbouring control, also with the longest texts the pages put up.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/TW_Progress.h"
#include "gui/TfrmDir.h"
#include "gui/Tw_rename.h"
#include "gui/skin.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QRawFont>
#include <QTabWidget>

#include <memory>

namespace {

// The first of `faces` that this system has; "" when it has none.
QString FirstInstalled(const QStringList& faces) {
    const QStringList installed = QFontDatabase::families();
    for (const QString& face : faces) {
        if (installed.contains(face)) {
            return face;
        }
    }
    return QString();
}

// `c` drawn in black on white in `font`, alone in the middle of a small picture.
QImage DrawnAlone(const QFont& font, QChar c) {
    QImage image(32, 32, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(c));
    return image;
}

// Whether the pixel holds ink (also the light grey of a thin, smoothed stroke).
bool Inked(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 220;
}

// The first row with ink; the picture's height when there is none.
int TopInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (Inked(image, x, y)) {
                return y;
            }
        }
    }
    return image.height();
}

} // namespace

class TestLook : public QObject {
    Q_OBJECT

private slots:
    void init() { windows_ = std::make_unique<quellmar::AppWindows>(); }
    void cleanup() {
        windows_.reset();
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    void songFontIsAChineseFace() {
        const QFontInfo song(QApplication::font());
        QVERIFY2(quellmar::SongSubstitutes().contains(song.family()), qPrintable(song.family()));
        QCOMPARE(QApplication::font().pixelSize(), 12);
    }

    // Chinese and Latin text alike are drawn by the first Song face of the program's choice that
    // this system has (its Latin letters read right, where a later one draws "ll" like "11"), not
    // by whatever face the system would put in its place; the same for the face of typed paths.
    void latinTextIsDrawnByTheChosenFaces_data() {
        QTest::addColumn<QString>("family"); // as the windows ask for it
        QTest::addColumn<QStringList>("choice");
        QTest::newRow("宋体") << "宋体" << quellmar::SongSubstitutes();
        QTest::newRow("MS Sans Serif") << "MS Sans Serif" << quellmar::SansSerifSubstitutes();
    }
    void latinTextIsDrawnByTheChosenFaces() {
        QFETCH(QString, family);
        QFETCH(QStringList, choice);
        const QString intended = FirstInstalled(choice);
        QVERIFY2(!intended.isEmpty(), "none of the faces is installed");
        QFont font(family);
        font.setPixelSize(12);
        QCOMPARE(QFontInfo(font).family(), intended);
        // The raw font names its family in lower case.
        const QRawFont latin = QRawFont::fromFont(font, QFontDatabase::Latin);
        QCOMPARE(latin.familyName().toLower(), intended.toLower());
        for (const QChar c : QString("Quellmar Tarvosk 0123456789 lI1 KB MiB")) {
            QVERIFY2(latin.supportsCharacter(c), qPrintable(QString("no glyph for %1").arg(c)));
        }
        // Chinese in the chosen Song face, also where a Latin face comes first.
        const QRawFont chinese = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
        QCOMPARE(chinese.familyName().toLower(), FirstInstalled(quellmar::SongSubstitutes()).toLower());
        if (family == "宋体") {
            QCOMPARE(QApplication::font().family(), family);
            QCOMPARE(QFontInfo(QApplication::font()).family(), intended);
        }
    }

    // As drawn at the program's size, "l" must not look like "1" (which made "Quellmar" read
    // "Que11mar"): in a face whose Latin letters read right, the l's ascender rises above the
    // figure and the two differ in more than a stray pixel. AR PL UMing, where they look alike at
    // this size, shows that the check sees the fault.
    void anLDoesNotLookLikeAOne_data() {
        QTest::addColumn<QString>("family"); // "" for the program's own font
        QTest::addColumn<bool>("readsRight");
        QTest::newRow("the program's font") << "" << true;
        QTest::newRow("AR PL UMing CN, for comparison") << "AR PL UMing CN" << false;
    }
    void anLDoesNotLookLikeAOne() {
        QFETCH(QString, family);
        QFETCH(bool, readsRight);
        QFont font = QApplication::font();
        if (!family.isEmpty()) {
            if (!QFontDatabase::families().contains(family)) {
                QSKIP("the face is not installed");
            }
            font.setFamily(family);
        }
        const QImage l = DrawnAlone(font, 'l');
        const QImage one = DrawnAlone(font, '1');
        int differing = 0;
        for (int y = 0; y < l.height(); ++y) {
            for (int x = 0; x < l.width(); ++x) {
                differing += Inked(l, x, y) != Inked(one, x, y) ? 1 : 0;
            }
        }
        const bool risesAbove = TopInk(l) < TopInk(one);
        const QString seen = QString("%1: l from row %2, 1 from row %3, %4 pixels differ")
                                 .arg(QFontInfo(font).family())
                                 .arg(TopInk(l))
                                 .arg(TopInk(one))
                                 .arg(differing);
        QVERIFY2((risesAbove && differing >= 3) == readsRight, qPrintable(seen));
    }

    void textsShowInFull_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("longestTexts");
        QTest::newRow("main window, split page") << "W_Main" << 0 << false;
        QTest::newRow("main window, split page, longest texts") << "W_Main" << 0 << true;
        QTest::newRow("main window, join page") << "W_Main" << 1 << false;
        QTest::newRow("progress window") << "W_Progress" << -1 << false;
        QTest::newRow("progress window at 100%") << "W_Progress" << -1 << true;
        QTest::newRow("directory chooser") << "frmDir" << -1 << false;
        QTest::newRow("About window") << "F_About" << -1 << false;
        QTest::newRow("rename window") << "w_rename" << -1 << false;
    }
    void textsShowInFull() {
        QFETCH(QString, window);
        QFETCH(int, page);
        QFETCH(bool, longestTexts);
        QWidget* shown = nullptr;
        if (window == "W_Main") {
            shown = windows_->Main();
            windows_->Main()->findChild<QTabWidget*>("suiPageControl1")->setCurrentIndex(page);
            if (longestTexts) {
                // The longest texts the split page puts up: the size of a 1 TiB source, the
                // custom-size unit, a count far beyond the limit.
                windows_->Main()->findChild<QLabel*>("Label8")->setText("大小：1099511627775 字节");
                windows_->Main()->findChild<QLabel*>("Label4")->show();
                windows_->Main()->findChild<QLabel*>("Label7")->setText("分割成(4294967295)个子文件！");
            }
        } else if (window == "W_Progress") {
            shown = windows_->Progress();
            if (longestTexts) {
                // The bar full, and the longest texts of a running operation below it: the
                // longest phase with four-digit sizes, a four-digit rate, hours left, and the
                // note that replaces the time left while an operation is being cancelled.
                windows_->Progress()->BeginProgress(1);
                windows_->Progress()->EndProgress();
                windows_->Progress()->findChild<QLabel*>("L_BYTES")->setText(
                    "正在读回校验 1023.9 GiB / 1023.9 GiB");
                windows_->Progress()->findChild<QLabel*>("L_RATE")->setText("速度 1023.9 MiB/s");
                windows_->Progress()->findChild<QLabel*>("L_LEFT")->setText("剩余 99:59:59");
            } else {
                windows_->Progress()->findChild<QLabel*>("L_BYTES")->setText("正在复制 512 B / 1000 B");
                windows_->Progress()->findChild<QLabel*>("L_RATE")->setText("速度 --");
                windows_->Progress()->findChild<QLabel*>("L_LEFT")->setText("正在取消...");
            }
        } else if (window == "frmDir") {
            shown = windows_->DirChooser();
        } else if (window == "F_About") {
            shown = windows_->About();
        } else if (window == "w_rename") {
            shown = windows_->Rename();
        }
        QVERIFY(shown != nullptr);
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QStringList problems = quellmar::test::TextProblems(shown);
        if (window == "W_Main" && page == 0) {
            // Each choice of the size box in turn.
            auto* sizes = windows_->Main()->findChild<QComboBox*>("E_CELLNUM");
            for (int i = 0; i < sizes->count(); ++i) {
                sizes->setCurrentIndex(i);
                problems += quellmar::test::TextProblems(shown);
            }
        }
        shown->hide();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void menusShowTheirItemsInChinese() {
        for (QMenu* menu : windows_->Main()->findChildren<QMenu*>()) {
            for (const QAction* action : menu->actions()) {
                const QRawFont face = QRawFont::fromFont(menu->font());
                for (const QChar c : action->text()) {
                    QVERIFY2(c.isSpace() || c == '&' || face.supportsCharacter(c),
                             qPrintable(action->text() + " in " + face.familyName()));
                }
            }
        }
    }

    // Each picture drawn at the size asked for, at the screen's resolution (also under
    // tst_look_2x), with something drawn; its disabled look differs; a picture that does not
    // exist gives no icon.
    void picturesAreDrawnAtTheSizeAsked_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("side");
        for (const char* name : {"exit", "rename", "help", "quellmar"}) {
            for (int side : {16, 24, 48}) {
                QTest::addRow("%s %d", name, side) << QString::fromLatin1(name) << side;
            }
        }
    }
    void picturesAreDrawnAtTheSizeAsked() {
        QFETCH(QString, name);
        QFETCH(int, side);
        const QIcon icon = quellmar::PictureIcon(name);
        QVERIFY(!icon.isNull());
        const qreal ratio = windows_->Main()->devicePixelRatioF();
        const QImage normal = icon.pixmap(QSize(side, side), ratio).toImage();
        QCOMPARE(normal.size(), (QSizeF(side, side) * ratio).toSize());
        int drawn = 0;
        for (int y = 0; y < normal.height(); ++y) {
            for (int x = 0; x < normal.width(); ++x) {
                drawn += qAlpha(normal.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        QVERIFY2(drawn > normal.width() * normal.height() / 10, qPrintable(QString::number(drawn)));
        const QImage disabled = icon.pixmap(QSize(side, side), ratio, QIcon::Disabled).toImage();
        QCOMPARE(disabled.size(), normal.size());
        QVERIFY(disabled.convertToFormat(normal.format()) != normal);
    }
    void aPictureThatDoesNotExistGivesNoIcon() { QVERIFY(quellmar::PictureIcon("no-such-picture").isNull()); }

private:
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestLook)
#include "tst_look.moc"
