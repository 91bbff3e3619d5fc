/*
 * Helpers for GUI page tests: finding the main window, clicking buttons, choosing a combo box
 * entry through its popup, reading and writing files, and picturing a folder so a test can compare
 * it before and after. HeldProgress wraps the runner's progress, forwarding each progress call,
 * recording the phases and the last report, and can block the worker thread on a chosen report
 * until the test releases it. WhenHeld polls from the GUI thread every 10 ms, runs an action while
 * the worker is blocked, then releases that hold. PageTest opens and tears down the windows,
 * scratch directory, held progress and scripted dialogs around each test.
 */
#include "pagetest.h"

#include "gui/TW_Progress.h"
#include "gui/dialogs.h"
#include "gui/settings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <chrono>

namespace quellmar::test {

// Returns the first top-level widget that is a TW_Main, or nullptr when there is none.
TW_Main* RunningMain() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<TW_Main*>(widget)) {
            return main;
        }
    }
    return nullptr;
}

void Click(const QObject* window, const QString& button) {
    QTest::mouseClick(Find<QPushButton>(window, button), Qt::LeftButton);
}

// Picks the entry through the open popup and the Return key rather than by setting the index.
// Returns false when the text is not in the list or the popup never shows.
bool ChooseSize(const QObject* window, const QString& text) {
    auto* box = Find<QComboBox>(window, "E_CELLNUM");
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
    // Counts as chosen only when the popup has closed and the box now shows that index.
    return !list->window()->isVisible() && box->currentIndex() == index;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    // Parent directories are made first; if that fails, the open below fails and false is
    // returned.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

// Maps each entry's path relative to dir to a description, recursing and including hidden and
// system entries. Symbolic links are checked first, so they are recorded by target and not
// followed. A file is recorded by permissions, modification time in milliseconds and contents, so
// a file rewritten with the same bytes still shows as changed.
QMap<QString, QByteArray> FolderPicture(const QString& dir) {
    QMap<QString, QByteArray> picture;
    const QDir root(dir);
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray entry;
        if (info.isSymLink()) {
            entry = "link -> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            entry = "directory";
        } else {
            entry = "file " + QByteArray::number(static_cast<int>(info.permissions()), 16) + " " +
                    QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + " " + ReadAll(path).toHex();
        }
        picture.insert(root.relativeFilePath(path), entry);
    }
    return picture;
}

// One line per differing name, in sorted order; an empty string means the two pictures are equal.
QString PictureDifferences(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& after) {
    QStringList lines;
    QSet<QString> names;
    for (auto it = before.begin(); it != before.end(); ++it) {
        names.insert(it.key());
    }
    for (auto it = after.begin(); it != after.end(); ++it) {
        names.insert(it.key());
    }
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    for (const QString& name : sorted) {
        if (!before.contains(name)) {
            lines.append(QStringLiteral("added: ") + name);
        } else if (!after.contains(name)) {
            lines.append(QStringLiteral("removed: ") + name);
        } else if (before.value(name) != after.value(name)) {
            lines.append(QStringLiteral("changed: ") + name);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- the held worker ----

void HeldProgress::Begin(std::uint64_t total) {
    forward_.Begin(total);
    // Phases are appended, not cleared, so a second Begin adds another Copy after the first run's
    // phases.
    begun_.fetch_add(1);
    ended_.store(false);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        phases_.push_back(Phase::Copy);
    }
    Reported({Report::What::Begin, Phase::Copy, 0, total});
}

void HeldProgress::SetStep(const PhaseStep& step) {
    forward_.SetStep(step);
    PhaseBegun(step.phase);
}

void HeldProgress::SetPhase(Phase phase) {
    forward_.SetPhase(phase);
    PhaseBegun(phase);
}

// A phase equal to the last one recorded is not recorded twice, but a report is still made.
void HeldProgress::PhaseBegun(Phase phase) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (phases_.empty() || phases_.back() != phase) {
            phases_.push_back(phase);
        }
    }
    // Called after the lock is released, since Last takes the same non-recursive mutex.
    Report report = Last();
    report.what = Report::What::Phase;
    report.phase = phase;
    Reported(report);
}

void HeldProgress::Advance(std::uint64_t done) {
    forward_.Advance(done);
    Report report = Last();
    report.what = Report::What::Advance;
    report.done = done;
    Reported(report);
}

void HeldProgress::End() {
    forward_.End();
    ended_.store(true);
    Report report = Last();
    report.what = Report::What::End;
    // The End report always shows the work as complete, done equal to total.
    report.done = report.total;
    Reported(report);
}

void HeldProgress::HoldWhen(std::function<bool(const Report&)> when) {
    const std::lock_guard<std::mutex> lock(mutex_);
    when_ = std::move(when);
}

void HeldProgress::HoldAt(Phase phase, std::uint64_t done) {
    // Holds on the first report in that phase whose done count has reached done.
    HoldWhen([phase, done](const Report& r) { return r.phase == phase && r.done >= done; });
}

Report HeldProgress::HeldAt() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return heldAt_;
}

int HeldProgress::Holds() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return holds_;
}

std::vector<Phase> HeldProgress::Phases() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return phases_;
}

Report HeldProgress::Last() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// released_ never decreases. A negative hold releases every hold so far; a larger one is cut to
// holds_, so a hold not yet taken cannot be released early (holds_ 2, Release(5) gives released_
// 2).
void HeldProgress::Release(int hold) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        released_ = std::max(released_, hold < 0 ? holds_ : std::min(hold, holds_));
    }
    wake_.notify_all();
}

// The predicate and onReport run without the lock, so they may call Last or Holds themselves.
void HeldProgress::Reported(const Report& report) {
    std::function<bool(const Report&)> when;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        last_ = report;
        when = when_;
    }
    if (onReport) {
        onReport(report);
    }
    if (!when || !when(report)) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Clearing the predicate makes each HoldWhen block the worker at most once.
    when_ = nullptr; // once
    // Holds are numbered from 1; this one ends when Release reaches its number.
    const int hold = ++holds_;
    heldAt_ = report;
    held_.store(true);
    // A test that never lets go fails instead of hanging.
    if (!wake_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ >= hold; })) {
        // On timeout the worker carries on and CloseWindows fails the test.
        timedOut_.store(true);
    }
    held_.store(false);
}

WhenHeld::WhenHeld(HeldProgress& progress, std::function<void()> act)
    : progress_(progress)
    , act_(std::move(act)) {
    connect(&timer_, &QTimer::timeout, this, &WhenHeld::Poll);
    timer_.start(10);
}

// Acts only while the worker is blocked and only once per hold number, then releases exactly that
// hold.
void WhenHeld::Poll() {
    if (!progress_.Held() || progress_.Holds() <= handled_) {
        return;
    }
    handled_ = progress_.Holds();
    act_();
    progress_.Release(handled_);
}

// ---- commands ----

const QStringList kLockedControls{"E_F_SRCDIR",   "B_F_OPEN", "E_F_SAVEDIR", "B_F_SAVE",   "E_CELLNUM",
                                  "CB_SPLIT_DEL", "B_SPLIT",  "E_H_FILEDIR", "B_H_OPEN",   "E_H_SAVEDIR",
                                  "B_H_SAVE",     "CB_H_DEL", "B_ADD",       "ToolButton2"};
const QStringList kLockedActions{"N6", "N8", "N11"};
const QStringList kFreeControls{"ToolButton1", "ToolButton4"};
const QStringList kFreeActions{"N4", "N3", "N10"};

// Returns the names in the free or locked group whose enabled state differs from enabled, actions
// marked "(action)"; an empty list means all match.
QStringList CommandsNot(const QObject* window, bool enabled, bool free) {
    QStringList wrong;
    for (const QString& name : free ? kFreeControls : kLockedControls) {
        if (Find<QWidget>(window, name)->isEnabled() != enabled) {
            wrong.append(name);
        }
    }
    for (const QString& name : free ? kFreeActions : kLockedActions) {
        if (Find<QAction>(window, name)->isEnabled() != enabled) {
            wrong.append(name + " (action)");
        }
    }
    return wrong;
}

void PageTest::OpenWindows(int page) {
    // Every setting at its default (the test program's own settings file; see the test main).
    QFile::remove(Settings::FilePath());
    temp_ = std::make_unique<TempDir>();
    QVERIFY(temp_->IsValid());
    windows_ = std::make_unique<AppWindows>();
    // The held progress wraps the runner's own progress and is installed as the engine's, so every
    // engine report passes through it before the runner sees it.
    progress_ = std::make_unique<HeldProgress>(windows_->Main()->Runner().Progress());
    windows_->Main()->SetEngineProgress(progress_.get());
    runs_ = 0;
    connect(&windows_->Main()->Runner(), &OperationRunner::started, this, [this] { ++runs_; });
    dialogs_ = std::make_unique<ScriptedDialogs>();
    windows_->Main()->show();
    QVERIFY(QTest::qWaitForWindowExposed(windows_->Main()));
    Find<QTabWidget>("suiPageControl1")->setCurrentIndex(page);
}

void PageTest::CloseWindows() {
    // Both values are read before teardown, because the objects holding them are destroyed below.
    const qsizetype unused = Dialogs::PendingAnswers();
    const bool heldTooLong = progress_ != nullptr && progress_->HoldTimedOut();
    dialogs_.reset();
    // The windows go before the progress object they were given.
    windows_.reset();
    progress_.reset();
    temp_.reset();
    QFile::remove(Settings::FilePath());
    // The checks come after teardown, so a failing check, which returns at once, still leaves
    // nothing open.
    QCOMPARE(unused, 0);
    QVERIFY2(!heldTooLong, "the worker was held and nobody let it go");
    QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS();
}

} // namespace quellmar::test
