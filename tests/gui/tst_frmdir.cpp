// The directory chooser: what OK, Cancel and closing hand back, what it remembers between
// showings, the volume list and the tree.
#include "windowtest.h"

#include "app/startup.h"
#include "gui/TW_Main.h"
#include "gui/TfrmDir.h"
#include "gui/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <memory>

namespace {

// Looks the tree up by its object name each time; findChild gives nullptr if no child has that
// name.
QTreeWidget* Tree(TfrmDir* chooser) {
    return chooser->findChild<QTreeWidget*>("Directory");
}

// Clicks the item for `name` among the children of `chooser`'s current directory, opening it
// first.
bool ClickSubdirectory(TfrmDir* chooser, const QString& name) {
    // A false result means the click did not land: there is no current item, no child has that
    // name, or clicking did not make the child current.
    QTreeWidget* tree = Tree(chooser);
    QTreeWidgetItem* current = tree->currentItem();
    if (current == nullptr) {
        return false;
    }
    // Expanding first makes the children visible, so the child gets a non-empty visual rectangle
    // to click on.
    current->setExpanded(true);
    for (int i = 0; i < current->childCount(); ++i) {
        QTreeWidgetItem* child = current->child(i);
        if (child->text(0) == name) {
            // Scrolling brings the child into the viewport, so the centre of its rectangle is a
            // point that a click can reach.
            tree->scrollToItem(child);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(child).center());
            // Success is judged by the tree's state after the click, not by the click having been
            // sent.
            return tree->currentItem() == child;
        }
    }
    return false;
}

// How a showing of the chooser ends.
enum class Ending { Ok, Cancel, Close, Escape };

// Shows `chooser` modally, points it at `path` (if any) and ends the showing as `ending` says.
bool RunChooser(TfrmDir* chooser, const QString& path, Ending ending) {
    // The helper's callback receives the modal widget that appeared. Any modal other than the
    // chooser is closed, so it cannot hold exec open.
    quellmar::test::ModalHelper helper([&](QWidget* modal) {
        if (modal != chooser) {
            modal->close();
            return;
        }
        // An empty path leaves the chooser where it already was, so a test can observe what it
        // remembered.
        if (!path.isEmpty()) {
            chooser->ShowDirectory(path);
        }
        switch (ending) {
        case Ending::Ok:
            QTest::mouseClick(chooser->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
            break;
        case Ending::Cancel:
            QTest::mouseClick(chooser->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            break;
        case Ending::Close:
            chooser->close(); // the title bar's close button
            break;
        case Ending::Escape:
            QTest::keyClick(chooser, Qt::Key_Escape);
            break;
        }
    });
    // exec blocks until the callback ends the showing in one of the four ways.
    chooser->exec();
    // True only when the callback ran and the helper did not give up waiting.
    return helper.Done() && !helper.TimedOut();
}

} // namespace

// The declaration lets Ending serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Ending)

class TestFrmDir : public QObject {
    Q_OBJECT

private slots:
    // Every test starts with the directories "a/b" and "other" under a fresh temporary directory,
    // no settings file, and the working directory set to "a".
    void init() {
        QVERIFY(temp_.IsValid());
        QVERIFY(!temp_.MakeDir("a/b").isEmpty());
        QVERIFY(!temp_.MakeDir("other").isEmpty());
        // The working directory is saved so that cleanup can restore it after setCurrent moves it.
        startDir_ = QDir::currentPath();
        // No place remembered from an earlier test.
        QFile::remove(quellmar::Settings::FilePath());
        // The chooser starts where the program was started.
        QVERIFY(QDir::setCurrent(temp_.Path("a")));
        // The windows are built after the working directory changes, so the chooser's start place
        // is "a".
        windows_ = std::make_unique<quellmar::AppWindows>();
    }
    // The windows are destroyed before the settings file is removed, since the next-run test shows
    // that they leave the chooser's place in that file.
    void cleanup() {
        windows_.reset();
        QFile::remove(quellmar::Settings::FilePath());
        QDir::setCurrent(startDir_);
        QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
    }

    // The chooser is created lazily, the same object is handed back on later calls, and it is
    // owned by the main window. The QPointer going null proves it dies with the windows.
    void createdOnFirstNeedAndKept() {
        // Not there until the first need, then the main window's.
        QVERIFY(windows_->Main()->findChild<TfrmDir*>() == nullptr);
        QPointer<TfrmDir> first = windows_->DirChooser();
        QVERIFY(first != nullptr);
        QCOMPARE(windows_->Main()->findChild<TfrmDir*>(), first.data());
        QCOMPARE(windows_->DirChooser(), first.data());
        QCOMPARE(first->parentWidget(), static_cast<QWidget*>(windows_->Main()));
        windows_.reset();
        QVERIFY(first.isNull());
    }

    // The designed state is checked: a fixed size (minimum equals maximum), "/" as the data of the
    // first volume entry, and centring on the screen's available area within 4 pixels of Manhattan
    // distance.
    void designedState() {
        QCOMPARE(windows_->DirChooser()->windowTitle(), QString("选择目录"));
        QCOMPARE(windows_->DirChooser()->SelectedDir(), QString()); // no choice yet, not the root
        QCOMPARE(windows_->DirChooser()->CurrentDir(), QDir::currentPath());
        QCOMPARE(windows_->DirChooser()->minimumSize(), windows_->DirChooser()->maximumSize());
        auto* drives = windows_->DirChooser()->findChild<QComboBox*>("DriveComboBox1");
        QVERIFY(drives->count() >= 1);
        QCOMPARE(drives->itemData(0).toString(), QString("/"));
        QCOMPARE(windows_->DirChooser()->findChild<QPushButton*>("btnOK")->text(), QString("确定"));
        QCOMPARE(windows_->DirChooser()->findChild<QPushButton*>("btnCancel")->text(), QString("取消"));
        const QPoint offset = windows_->DirChooser()->geometry().center() -
                              windows_->DirChooser()->screen()->availableGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 4, "not centred on the desktop");
    }

    // A first showing (none when `first` is empty) ended with OK, then a second showing.
    void handsBackTheChoice_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("expected");
        // An empty "first" means one showing only, so "expected" describes the selection after
        // that single showing.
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
        // The lambda turns a row's path into a real one. An empty value stays empty, so it matches
        // QString(). "/" is kept as it is. "a/b" becomes temp_.Path("a/b").
        auto place = [this](const QString& relative) {
            return relative.isEmpty() || relative.startsWith('/') ? relative : temp_.Path(relative);
        };
        if (!first.isEmpty()) {
            // The earlier choice is made with OK, so later rows can test whether the second ending
            // keeps it, clears it or replaces it.
            QVERIFY(RunChooser(windows_->DirChooser(), place(first), Ending::Ok));
            QCOMPARE(windows_->DirChooser()->SelectedDir(), place(first));
        }
        QVERIFY(RunChooser(windows_->DirChooser(), place(second), ending));
        QCOMPARE(windows_->DirChooser()->SelectedDir(), place(expected));
        // However the showing ended, the chooser must be hidden afterwards.
        QVERIFY(!windows_->DirChooser()->isVisible());
    }

    void aShowingStartsWhereTheLastOneEnded() {
        // The first showing is cancelled, which shows that the start directory is "a".
        QVERIFY(RunChooser(windows_->DirChooser(), QString(), Ending::Cancel));
        quellmar::test::ModalHelper helper([this](QWidget* modal) {
            // The user opens "b" below the start directory "a" and leaves with the title bar.
            QVERIFY(ClickSubdirectory(windows_->DirChooser(), "b"));
            modal->close();
        });
        windows_->DirChooser()->exec();
        QVERIFY(helper.Done());
        // Opening "b" and leaving by the title bar changes the place but makes no choice.
        QCOMPARE(windows_->DirChooser()->SelectedDir(), QString());
        QString seen;
        quellmar::test::ModalHelper again([&seen, this](QWidget* modal) {
            seen = windows_->DirChooser()->CurrentDir();
            modal->close();
        });
        windows_->DirChooser()->exec();
        QVERIFY(again.Done());
        // The third showing opens where the second one was left, "a/b", not at the start
        // directory.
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
        // When the remembered "other" is gone, the chooser falls back to "a", the working
        // directory set in init.
        QTest::newRow("the folder is gone since") << Ending::Ok << true << "a";
    }
    void theNextRunStartsWhereThisOneWasLeft() {
        QFETCH(Ending, ending);
        QFETCH(bool, removed);
        QFETCH(QString, expected);
        QVERIFY(RunChooser(windows_->DirChooser(), temp_.Path("other"), ending));
        // Resetting and then recreating the windows stands for ending the program and starting it
        // again with the same settings file.
        windows_.reset();
        if (removed) {
            QVERIFY(QDir(temp_.Path("other")).removeRecursively());
        }
        windows_ = std::make_unique<quellmar::AppWindows>();
        QString seen;
        quellmar::test::ModalHelper helper([&seen, this](QWidget* modal) {
            seen = windows_->DirChooser()->CurrentDir();
            modal->close();
        });
        windows_->DirChooser()->exec();
        QVERIFY(helper.Done());
        QCOMPARE(seen, temp_.Path(expected));
        QCOMPARE(windows_->DirChooser()->SelectedDir(), QString()); // a place, not a choice
    }

    void aVanishedDirectoryFallsBackToItsParent() {
        // ShowDirectory moves the chooser to "a/b" before that directory is deleted, so the
        // showing starts at a path that has vanished.
        QVERIFY(windows_->DirChooser()->ShowDirectory(temp_.Path("a/b")));
        QVERIFY(QDir(temp_.Path("a/b")).removeRecursively());
        QVERIFY(RunChooser(windows_->DirChooser(), QString(), Ending::Ok));
        // OK then hands back the nearest surviving ancestor, "a".
        QCOMPARE(windows_->DirChooser()->SelectedDir(), temp_.Path("a"));
    }

    void choosingAVolumeMovesToItsRoot() {
        QVERIFY(windows_->DirChooser()->ShowDirectory(temp_.Path("a/b")));
        auto* drives = windows_->DirChooser()->findChild<QComboBox*>("DriveComboBox1");
        // The root entry is found by its item data, not by its position in the list.
        const int root = drives->findData(QString("/"));
        QVERIFY(root >= 0);
        drives->setCurrentIndex(root);
        // setCurrentIndex does not emit activated, so the signal the user's pick would send is
        // emitted by hand.
        emit drives->activated(root); // as when the user picks it from the list
        QCOMPARE(windows_->DirChooser()->CurrentDir(), QString("/"));
        // Moving to a volume rebuilds the tree with that root as its single top-level item.
        QCOMPARE(Tree(windows_->DirChooser())->topLevelItemCount(), 1);
        QCOMPARE(Tree(windows_->DirChooser())->topLevelItem(0)->text(0), QString("/"));
    }

    void treeListsSubdirectoriesOnly() {
        // A file and a hidden directory are added beside "b", so the listing shows that both are
        // left out.
        QVERIFY(!temp_.WriteFile("a/file.bin", 10).isEmpty());
        QVERIFY(!temp_.MakeDir("a/.hidden").isEmpty());
        QVERIFY(windows_->DirChooser()->ShowDirectory(temp_.Path("a")));
        QTreeWidgetItem* current = Tree(windows_->DirChooser())->currentItem();
        current->setExpanded(true);
        QStringList names;
        for (int i = 0; i < current->childCount(); ++i) {
            names.append(current->child(i)->text(0));
        }
        QCOMPARE(names, QStringList{"b"});
        // A hidden directory is shown when it is where the user is.
        QVERIFY(windows_->DirChooser()->ShowDirectory(temp_.Path("a/.hidden")));
        QCOMPARE(windows_->DirChooser()->CurrentDir(), temp_.Path("a/.hidden"));
    }

    void showDirectoryRefusesWhatIsNoDirectory_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a file") << "a/file.bin";
        QTest::newRow("nothing there") << "a/missing";
        // The empty path is passed to ShowDirectory as it is, not joined to the temporary
        // directory.
        QTest::newRow("empty") << "";
    }
    void showDirectoryRefusesWhatIsNoDirectory() {
        QFETCH(QString, path);
        QVERIFY(!temp_.WriteFile("a/file.bin", 10).isEmpty());
        // A known current place comes first, so a refused call can be seen to leave it unchanged.
        QVERIFY(windows_->DirChooser()->ShowDirectory(temp_.Path("other")));
        QVERIFY(!windows_->DirChooser()->ShowDirectory(path.isEmpty() ? path : temp_.Path(path)));
        QCOMPARE(windows_->DirChooser()->CurrentDir(), temp_.Path("other"));
    }

private:
    quellmar::test::TempDir temp_;
    QString startDir_;
    // The windows are held through a unique_ptr so that tests can destroy and rebuild them partway
    // through.
    std::unique_ptr<quellmar::AppWindows> windows_;
};

QUELLMAR_WINDOW_TEST_MAIN(TestFrmDir)
#include "tst_frmdir.moc"
