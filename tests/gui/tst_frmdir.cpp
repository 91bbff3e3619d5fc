// The directory chooser: what OK, Cancel and closing hand back, what it remembers between
// showings, the volume list and the tree.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TW_Main.h"
#include "gui/TfrmDir.h"
#include "gui/globals.h"
#include "gui/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <memory>

namespace {

QTreeWidget* Tree() {
    return frmDir->findChild<QTreeWidget*>("Directory");
}

// Clicks the item for `name` among the children of the current directory, opening it first.
bool ClickSubdirectory(const QString& name) {
    QTreeWidgetItem* current = Tree()->currentItem();
    if (current == nullptr) {
        return false;
    }
    current->setExpanded(true);
    for (int i = 0; i < current->childCount(); ++i) {
        QTreeWidgetItem* child = current->child(i);
        if (child->text(0) == name) {
            Tree()->scrollToItem(child);
            QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(child).center());
            return Tree()->currentItem() == child;
        }
    }
    return false;
}

// How a showing of the chooser ends.
enum class Ending { Ok, Cancel, Close, Escape };

// Shows the chooser modally, points it at `path` (if any) and ends the showing as `ending` says.
bool RunChooser(const QString& path, Ending ending) {
    quellmar::test::ModalHelper helper([&](QWidget* modal) {
        if (modal != frmDir) {
            modal->close();
            return;
        }
        if (!path.isEmpty()) {
            frmDir->ShowDirectory(path);
        }
        switch (ending) {
        case Ending::Ok:
            QTest::mouseClick(frmDir->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            break;
        case Ending::Cancel:
            QTest::mouseClick(frmDir->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            break;
        case Ending::Close:
            frmDir->close(); // the title bar's close button
            break;
        case Ending::Escape:
            QTest::keyClick(frmDir, Qt::Key_Escape);
            break;
        }
    });
    EnsureFrmDir()->exec();
    return helper.Done() && !helper.TimedOut();
}

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestFrmDir : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(temp_.IsValid());
        QVERIFY(!temp_.MakeDir("a/b").isEmpty());
        QVERIFY(!temp_.MakeDir("other").isEmpty());
        startDir_ = QDir::currentPath();
        // No place remembered from an earlier test.
        QFile::remove(quellmar::Settings::FilePath());
        // The chooser starts where the program was started.
        QVERIFY(QDir::setCurrent(temp_.Path("a")));
        windows_ = std::make_unique<quellmar::AppWindows>();
    }
    void cleanup() {
        windows_.reset();
        QFile::remove(quellmar::Settings::FilePath());
        QDir::setCurrent(startDir_);
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    void createdOnFirstNeedAndKept() {
        QVERIFY(frmDir == nullptr);
        TfrmDir* first = EnsureFrmDir();
        QVERIFY(first != nullptr);
        QCOMPARE(frmDir, first);
        QCOMPARE(EnsureFrmDir(), first);
        QCOMPARE(first->parentWidget(), static_cast<QWidget*>(W_Main));
        windows_.reset();
        QVERIFY(frmDir == nullptr);
    }

    void designedState() {
        EnsureFrmDir();
        QCOMPARE(frmDir->windowTitle(), QString("选择目录"));
        QCOMPARE(frmDir->SelDir, QString()); // no choice yet, not the root
        QCOMPARE(frmDir->CurrentDir(), QDir::currentPath());
        QCOMPARE(frmDir->minimumSize(), frmDir->maximumSize());
        auto* drives = frmDir->findChild<QComboBox*>("DriveComboBox1");
        QVERIFY(drives->count() >= 1);
        QCOMPARE(drives->itemData(0).toString(), QString("/"));
        QCOMPARE(frmDir->findChild<QPushButton*>("btnOK")->text(), QString("确定"));
        QCOMPARE(frmDir->findChild<QPushButton*>("btnCancel")->text(), QString("取消"));
        const QPoint offset = frmDir->geometry().center() - frmDir->screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, "not centred on the desktop");
    }

    // A first showing (none when `first` is empty) ended with OK, then a second showing.
    void handsBackTheChoice_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("expected");
        QTest::newRow("OK hands back the directory") << ""
                                                     << "a/b" << Ending::Ok << "a/b";
        QTest::newRow("OK on the root keeps its separator") << ""
                                                            << "/" << Ending::Ok << "/";
        QTest::newRow("Cancel is no choice") << ""
                                             << "a/b" << Ending::Cancel << "";
        QTest::newRow("Cancel clears an earlier choice") << "other"
                                                         << "a/b" << Ending::Cancel << "";
        QTest::newRow("closing the first showing is no choice") << ""
                                                                << "a/b" << Ending::Close << "";
        QTest::newRow("closing keeps an earlier choice") << "other"
                                                         << "a/b" << Ending::Close << "other";
        QTest::newRow("Escape is Cancel") << "other"
                                          << "a/b" << Ending::Escape << "";
        QTest::newRow("a later OK replaces an earlier choice") << "other"
                                                               << "a" << Ending::Ok << "a";
    }
    void handsBackTheChoice() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(Ending, ending);
        QFETCH(QString, expected);
        auto place = [this](const QString& relative) {
            return relative.isEmpty() || relative.startsWith('/') ? relative : temp_.Path(relative);
        };
        if (!first.isEmpty()) {
            QVERIFY(RunChooser(place(first), Ending::Ok));
            QCOMPARE(frmDir->SelDir, place(first));
        }
        QVERIFY(RunChooser(place(second), ending));
        QCOMPARE(frmDir->SelDir, place(expected));
        QVERIFY(!frmDir->isVisible());
    }

    void aShowingStartsWhereTheLastOneEnded() {
        EnsureFrmDir();
        QVERIFY(RunChooser(QString(), Ending::Cancel));
        quellmar::test::ModalHelper helper([](QWidget* modal) {
            // The user opens "b" below the start directory "a" and leaves with the title bar.
            QVERIFY(ClickSubdirectory("b"));
            modal->close();
        });
        frmDir->exec();
        QVERIFY(helper.Done());
        QCOMPARE(frmDir->SelDir, QString());
        QString seen;
        quellmar::test::ModalHelper again([&seen](QWidget* modal) {
            seen = frmDir->CurrentDir();
            modal->close();
        });
        frmDir->exec();
        QVERIFY(again.Done());
        QCOMPARE(seen, temp_.Path("a/b"));
    }

    // The next run of the program (new windows, same settings file) starts where this one was
    // left, however the showing ended; a remembered folder that is gone since is no error.
    void theNextRunStartsWhereThisOneWasLeft_data() {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("left with OK") << Ending::Ok << false << "other";
        QTest::newRow("left with Cancel") << Ending::Cancel << false << "other";
        QTest::newRow("left from the title bar") << Ending::Close << false << "other";
        QTest::newRow("the folder is gone since") << Ending::Ok << true << "a";
    }
    void theNextRunStartsWhereThisOneWasLeft() {
        QFETCH(Ending, ending);
        QFETCH(bool, removed);
        QFETCH(QString, expected);
        QVERIFY(RunChooser(temp_.Path("other"), ending));
        windows_.reset();
        if (removed) {
            QVERIFY(QDir(temp_.Path("other")).removeRecursively());
        }
        windows_ = std::make_unique<quellmar::AppWindows>();
        QString seen;
        quellmar::test::ModalHelper helper([&seen](QWidget* modal) {
            seen = frmDir->CurrentDir();
            modal->close();
        });
        EnsureFrmDir()->exec();
        QVERIFY(helper.Done());
        QCOMPARE(seen, temp_.Path(expected));
        QCOMPARE(frmDir->SelDir, QString()); // a place, not a choice
    }

    void aVanishedDirectoryFallsBackToItsParent() {
        EnsureFrmDir();
        QVERIFY(frmDir->ShowDirectory(temp_.Path("a/b")));
        QVERIFY(QDir(temp_.Path("a/b")).removeRecursively());
        QVERIFY(RunChooser(QString(), Ending::Ok));
        QCOMPARE(frmDir->SelDir, temp_.Path("a"));
    }

    void choosingAVolumeMovesToItsRoot() {
        EnsureFrmDir();
        QVERIFY(frmDir->ShowDirectory(temp_.Path("a/b")));
        auto* drives = frmDir->findChild<QComboBox*>("DriveComboBox1");
        const int root = drives->findData(QString("/"));
        QVERIFY(root >= 0);
        drives->setCurrentIndex(root);
        emit drives->activated(root); // as when the user picks it from the list
        QCOMPARE(frmDir->CurrentDir(), QString("/"));
        QCOMPARE(Tree()->topLevelItemCount(), 1);
        QCOMPARE(Tree()->topLevelItem(0)->text(0), QString("/"));
    }

    void treeListsSubdirectoriesOnly() {
        EnsureFrmDir();
        QVERIFY(!temp_.WriteFile("a/file.bin", 10).isEmpty());
        QVERIFY(!temp_.MakeDir("a/.hidden").isEmpty());
        QVERIFY(frmDir->ShowDirectory(temp_.Path("a")));
        QTreeWidgetItem* current = Tree()->currentItem();
        current->setExpanded(true);
        QStringList names;
        for (int i = 0; i < current->childCount(); ++i) {
            names.append(current->child(i)->text(0));
        }
        QCOMPARE(names, QStringList{"b"});
        // A hidden directory is shown when it is where the user is.
        QVERIFY(frmDir->ShowDirectory(temp_.Path("a/.hidden")));
        QCOMPARE(frmDir->CurrentDir(), temp_.Path("a/.hidden"));
    }

    void showDirectoryRefusesWhatIsNoDirectory_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a file") << "a/file.bin";
        QTest::newRow("nothing there") << "a/missing";
        QTest::newRow("empty") << "";
    }
    void showDirectoryRefusesWhatIsNoDirectory() {
        QFETCH(QString, path);
        QVERIFY(!temp_.WriteFile("a/file.bin", 10).isEmpty());
        EnsureFrmDir();
        QVERIFY(frmDir->ShowDirectory(temp_.Path("other")));
        QVERIFY(!frmDir->ShowDirectory(path.isEmpty() ? path : temp_.Path(path)));
        QCOMPARE(frmDir->CurrentDir(), temp_.Path("other"));
    }

private:
    quellmar::test::TempDir temp_;
    QString startDir_;
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestFrmDir)
#include "tst_frmdir.moc"
