/*
 * Connects the test helpers to the running program: finding and clicking main-window controls,
 * picking a unit size, reading files back, and checking which commands a running operation leaves
 * enabled. ProgressProbe sits between the engine and the progress window. It forwards every call
 * to W_Progress, counts starts and pumps, and lets a test act at each pump or at the end. PageTest
 * builds the windows, attaches the probe to the main window's FileOp before any test runs, and
 * tears everything down again.
 */
#include "pagetest.h"

#include "windows/TW_Progress.h"
#include "windows/dialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace quellmar::test {

void Click(const QString& button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
}

// Goes through the list popup and a Return key, as a user would, rather than setting the index
// directly. Returns false when the text is not in the box or the popup never appears. It succeeds
// only when the popup has closed and the chosen row is current.
bool ChooseSize(const QString& text) {
    auto* box = Find<QComboBox>("E_CELLNUM");
    const int index = box->findText(text);
    if (index < 0) {
        return false;
    }
    box->showPopup();
    QAbstractItemView* list = box->view();
    if (!QTest::qWaitForWindowExposed(list->window())) {
        return false;
    }
    const QModelIndex item = list->model()->index(index, 0);
    list->scrollTo(item);
    list->setCurrentIndex(item);
    QTest::keyClick(list, Qt::Key_Return);
    return !list->window()->isVisible() && box->currentIndex() == index;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counted here, so a test can tell how many operations the window started through the engine.
void ProgressProbe::ShowProgress() {
    ++shown;
    W_Progress->ShowProgress();
}

void ProgressProbe::BeginProgress(std::int64_t total) {
    W_Progress->BeginProgress(total);
}

void ProgressProbe::StepProgress(std::int64_t n) {
    W_Progress->StepProgress(n);
}

void ProgressProbe::EndProgress() {
    W_Progress->EndProgress();
    if (onEnd) {
        onEnd();
    }
}

// The probe records the progress window's visibility and runs the test's hook before forwarding. A
// test therefore acts before the window handles pending events for this pump.
void ProgressProbe::PumpEvents() {
    ++pumps;
    progressSeen = progressSeen || W_Progress->isVisible();
    if (onPump) {
        onPump(pumps);
    }
    W_Progress->PumpEvents();
}

const QStringList kLockedControls{"E_F_SRCDIR",   "B_F_OPEN", "E_F_SAVEDIR", "B_F_SAVE",   "E_CELLNUM",
                                  "CB_SPLIT_DEL", "B_SPLIT",  "E_H_FILEDIR", "B_H_OPEN",   "E_H_SAVEDIR",
                                  "B_H_SAVE",     "CB_H_DEL", "B_ADD",       "ToolButton2"};
const QStringList kLockedActions{"N6", "ToolButton2"};
const QStringList kFreeActions{"N4", "ToolButton1", "N3", "ToolButton4"};

// With `free`, only kFreeActions is checked. Otherwise kLockedControls is checked as widgets and
// kLockedActions as actions, so ToolButton2, which is in both lists, is checked once each way.
QStringList CommandsNot(bool enabled, bool free) {
    QStringList wrong;
    if (!free) {
        for (const QString& name : kLockedControls) {
            if (Find<QWidget>(name)->isEnabled() != enabled) {
                wrong.append(name);
            }
        }
    }
    for (const QString& name : free ? kFreeActions : kLockedActions) {
        if (Find<QAction>(name)->isEnabled() != enabled) {
            wrong.append(name + " (action)");
        }
    }
    return wrong;
}

// Each step depends on the one before it: the probe needs W_Main to exist, and it is attached
// before the window is shown. A failing QVERIFY returns from this method and leaves the later
// members unset.
void PageTest::OpenWindows(int page) {
    temp_ = std::make_unique<TempDir>();
    QVERIFY(temp_->IsValid());
    windows_ = std::make_unique<AppWindows>();
    probe_ = std::make_unique<ProgressProbe>();
    W_Main->FileOp.SetProgress(probe_.get());
    dialogs_ = std::make_unique<ScriptedDialogs>();
    W_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(W_Main));
    Find<QTabWidget>("suiPageControl1")->setCurrentIndex(page);
}

void PageTest::CloseWindows() {
    // The unused answers are counted first and compared only after every member is reset. A
    // failing QCOMPARE returns at once, and this order still releases the windows and the
    // directory.
    const qsizetype unused = Dialogs::PendingAnswers();
    dialogs_.reset();
    windows_.reset();
    probe_.reset();
    temp_.reset();
    QCOMPARE(unused, 0);
    QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
}

} // namespace quellmar::test
