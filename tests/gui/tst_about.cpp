// The About window: shown modally from the main window, its links hand the right addresses to
// the desktop shell and look like links, its title is bold, its button closes it.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TF_About.h"
#include "gui/TW_Main.h"
#include "gui/addresses.h"
#include "gui/skin.h"
#include "gui/urllabel.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <memory>

namespace {

// How many pixels of `widget`, as drawn now, are mostly red and how many mostly blue.
struct Colours {
    int red = 0;
    int blue = 0;
};

// Grabs the widget's current rendering and sorts each pixel into at most one count. A pixel with
// red above 150 cannot also have red below 110, so it can never land in both. For example, (200,
// 50, 50) counts as red, (60, 60, 200) counts as blue, and a grey (120, 120, 120) counts as
// neither.
Colours CountColours(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    Colours colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110) {
                ++colours.red;
            } else if (c.blue() > 150 && c.red() < 110 && c.green() < 110) {
                ++colours.blue;
            }
        }
    }
    return colours;
}

// Rows of the label whose pixels are mostly ink across the text's width: an underline.
bool HasUnderline(QWidget* label) {
    const QImage image = label->grab().toImage();
    // The text's advance in the label's own font limits the columns scanned, starting at x = 0.
    // Rows are therefore judged only where text is drawn. The static_cast requires callers to pass
    // a QLabel or a subclass, here TUrlLabel.
    const int textWidth = label->fontMetrics().horizontalAdvance(static_cast<QLabel*>(label)->text());
    for (int y = 0; y < image.height(); ++y) {
        int ink = 0;
        // Clamped to the grabbed image's width, so text wider than the widget reads no pixel past
        // its edge.
        for (int x = 0; x < std::min(textWidth, image.width()); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Lightness under 200 counts as ink here. This bar is looser than Ink's 128, so a
            // coloured link stroke that is not dark still counts.
            if (c.lightness() < 200) {
                ++ink;
            }
        }
        // A row is an underline only when more than nine tenths of the text width is ink. With a
        // text 100 px wide, 91 inked pixels pass and 90 do not.
        if (ink > textWidth * 9 / 10) {
            return true;
        }
    }
    return false;
}

// How many pixels of `widget`, as drawn now, are dark.
int Ink(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Only pixels in the darker half of the lightness range count. The bold and normal
            // renderings of the same text are compared by this number.
            ink += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
        }
    }
    return ink;
}

// The first of the Song faces the program prefers that this system has.
QString ChosenSongFace() {
    // Walks SongSubstitutes in its own order and returns the first name present among the
    // installed families. When none is installed it returns an empty QString, which the family
    // comparison in titleIsBoldInTheChosenSongFace then fails on.
    const QStringList installed = QFontDatabase::families();
    for (const QString& face : quellmar::SongSubstitutes()) {
        if (installed.contains(face)) {
            return face;
        }
    }
    return QString();
}

} // namespace

class TestAbout : public QObject {
    Q_OBJECT

private slots:
    // Each test starts from a new AppWindows, so a window shown, moved or run modally in one test
    // carries nothing into the next.
    void init() { windows_ = std::make_unique<quellmar::AppWindows>(); }
    void cleanup() {
        // The windows are released before the check, so the check sees what remains once this
        // test's windows are gone.
        windows_.reset();
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    void linksOpenTheirAddresses_data() {
        // Each row gives the label's object name, the text it must show, and the one URL a click
        // must hand to the shell.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("feedback address")
            << "suiURLLabel1"
            << "feedback@quellmar.example.org" << QUrl("mailto:feedback@quellmar.example.org");
        QTest::newRow("other software") << "suiURLLabel2"
                                        << "查看作者其他软件" << QUrl("https://quellmar.example.org/");
    }
    void linksOpenTheirAddresses() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QUrl, url);
        // The recorder lives for the whole test; its urls list is read after the clicks to see
        // what reached the shell.
        quellmar::test::ShellRecorder shell;
        windows_->About()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->About()));
        auto* link = windows_->About()->findChild<TUrlLabel*>(label);
        QVERIFY(link != nullptr);
        QCOMPARE(link->text(), text);
        QTest::mouseClick(link, Qt::LeftButton);
        // Exactly one address after one click: the link opens once, not per press and release.
        QCOMPARE(shell.urls, QList<QUrl>{url});
        // A press that leaves the label before the release opens nothing.
        QTest::mousePress(link, Qt::LeftButton);
        // The release lands 20 px beyond the label's bottom-right corner, outside it. The count
        // must stay at the 1 from the earlier click.
        QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, link->height() + 20));
        QCOMPARE(shell.urls.size(), 1);
        windows_->About()->hide();
    }

    void linksLookLikeLinks_data() {
        QTest::addColumn<QString>("label");
        QTest::newRow("feedback address") << "suiURLLabel1";
        QTest::newRow("other software") << "suiURLLabel2";
    }
    void linksLookLikeLinks() {
        QFETCH(QString, label);
        windows_->About()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->About()));
        auto* link = windows_->About()->findChild<TUrlLabel*>(label);
        // The idle state is checked first: a pointing-hand cursor, an underline, and blue text
        // with no red pixel at all.
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY2(HasUnderline(link), "no underline drawn");
        Colours before = CountColours(link);
        QVERIFY(before.blue > 0);
        QCOMPARE(before.red, 0);

        // The enter event is sent straight to the label rather than by moving the real cursor, so
        // hovering does not depend on where the pointer is. The point (2, 2) lies inside the
        // label.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), link->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(link, &enter);
        Colours hovered = CountColours(link);
        // While hovered, the text must turn wholly red: some red pixels and not a single blue one.
        QVERIFY(hovered.red > 0);
        QCOMPARE(hovered.blue, 0);

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        // After Leave the link must be back to its idle blue.
        Colours after = CountColours(link);
        QCOMPARE(after.red, 0);
        QVERIFY(after.blue > 0);
        windows_->About()->hide();
    }

    void closeButtonEndsTheModalShowing() {
        // Once exec opens the dialog, the callback gets the modal window, checks that it is the
        // About window, and clicks suiButton1.
        quellmar::test::ModalHelper helper([this](QWidget* modal) {
            QCOMPARE(modal, static_cast<QWidget*>(windows_->About()));
            QTest::mouseClick(modal->findChild<QPushButton*>("suiButton1"), Qt::LeftButton);
        });
        // exec blocks in its own loop until the click ends it. Afterwards the window must be
        // hidden, and AppWindows must still hand one out.
        windows_->About()->exec();
        QVERIFY(helper.Done());
        QVERIFY(!helper.TimedOut());
        QVERIFY(!windows_->About()->isVisible());
        QVERIFY(windows_->About() != nullptr); // reused, not destroyed
    }

    void showsNameVersionAndCredit() {
        // Nothing is shown here: the texts must already be set once About() returns.
        QCOMPARE(windows_->About()->windowTitle(), QString("关于..."));
        QCOMPARE(windows_->About()->findChild<QLabel*>("Label1")->text(), QString("Quellmar Tarvosk"));
        QCOMPARE(windows_->About()->findChild<QLabel*>("Label2")->text(), QString("ver 1.6"));
        QVERIFY(!windows_->About()->findChild<QLabel*>("Label4")->text().isEmpty());
        QCOMPARE(windows_->About()->findChild<QPushButton*>("suiButton1")->text(), QString("关闭"));
    }

    // The name is the window's title: bold, in the Song face chosen for the program, whose Latin
    // letters read right ("Quellmar", not "Que11mar").
    void titleIsBoldInTheChosenSongFace() {
        auto* title = windows_->About()->findChild<QLabel*>("Label1");
        // Polishing applies the label's style sheet first, so font() carries its weight and family
        // before QFontInfo resolves the face actually used.
        title->ensurePolished();
        const QFontInfo shown(title->font());
        QVERIFY(shown.bold());
        // The title's resolved face must equal the application font's, and that face must be the
        // first installed Song substitute.
        QCOMPARE(shown.family(), QFontInfo(QApplication::font()).family());
        QVERIFY2(shown.family() == ChosenSongFace(), qPrintable(shown.family()));
        // Drawn bold: more ink than the same text in the same face at normal weight.
        QLabel normal(title->text());
        // Appending font-weight: normal after the label's own style sheet overrides only the
        // weight, keeping any face or size it sets. Matching sizes make both grabs cover the same
        // area.
        normal.setStyleSheet(title->styleSheet() + " font-weight: normal;");
        normal.resize(title->size());
        normal.ensurePolished();
        QVERIFY(!QFontInfo(normal.font()).bold());
        const int bold = Ink(title);
        const int thin = Ink(&normal);
        // Bold must leave more than 20% more dark pixels. With 1000 at normal weight, 1000 * 6 / 5
        // = 1200, so bold needs at least 1201.
        QVERIFY2(bold > thin * 6 / 5,
                 qPrintable(QString("%1 dark pixels bold, %2 normal").arg(bold).arg(thin)));
    }

    void isCentredOnTheMainWindow() {
        windows_->Main()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->Main()));
        windows_->About()->show();
        QVERIFY(QTest::qWaitForWindowExposed(windows_->About()));
        // Compares the centres of the two windows' geometry, frames excluded. The windows are
        // hidden before the verdict, so a failure leaves none visible.
        const QPoint offset = windows_->About()->geometry().center() - windows_->Main()->geometry().center();
        windows_->About()->hide();
        windows_->Main()->hide();
        // The allowed offset is 4 px in |dx| + |dy|. An offset of (3, 1) passes, and (3, 2) fails.
        QVERIFY2(offset.manhattanLength() <= 4,
                 qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
    }

private:
    // Created in init and destroyed in cleanup, so it exists for exactly one test function.
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestAbout)
#include "tst_about.moc"
