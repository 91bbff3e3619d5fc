// Shared helpers of the window tests: the test program's main, a helper that answers a real
// modal window, a temporary-directory fixture, recorders for the dialog and shell seams, settings
// of the test's own, and the checks that every text of a window shows in full.
#pragma once

#include "app/application.h"
#include "gui/dialogs.h"

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <functional>

namespace quellmar::test {

// Titles and names of the top-level windows that are visible now; used by every test's cleanup.
QStringList VisibleTopLevels();

// Runs `act` on the first modal window that becomes active after construction, from inside
// its event loop; `act` is expected to close it. If none shows, or it is still open after
// `timeoutMs`, every modal window is closed so that the test fails instead of hanging.
class ModalHelper : public QObject {
public:
    using Action = std::function<void(QWidget*)>;
    explicit ModalHelper(Action act, int timeoutMs = 10000);

    // The action ran.
    bool Done() const { return done_; }
    // The modal window it ran on (null when it is gone).
    QWidget* Seen() const { return seen_; }
    // The helper had to close a window itself.
    bool TimedOut() const { return timedOut_; }

private:
    void Poll();

    Action act_;
    int timeoutMs_;
    QTimer timer_;
    QElapsedTimer clock_;
    QPointer<QWidget> seen_;
    bool done_ = false;
    bool timedOut_ = false;
};

// What a modal helper saw of a message box; all empty when the window was no message box.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // ButtonName of each standard button, sorted
    Qt::TextFormat format = Qt::AutoText;
    QString detail;           // the informative text below the text
    bool detailShown = false; // ... on show, as plain text
    int detailWidth = 0;      // the width the detail is given on show
    int detailLongest = 0;    // the width its longest line needs unbroken
    int boxWidth = 0;         // the width of the whole box on show
    QString defaultButton;    // ButtonName of the default button, "" when none
};

SeenBox Inspect(QWidget* modal);
// How SeenBox::buttons names a standard button.
QString ButtonName(QMessageBox::StandardButton button);

// A key press that waits in the event queue and goes, when its turn comes, to whatever takes the
// keyboard then (the modal window that is up, else the focused window), as a key typed while the
// program was busy does. Post() queues one; whether
// it reached its receiver (rather than being swallowed on the way) is noted.
class WaitingKey : public QObject {
public:
    explicit WaitingKey(Qt::Key key = Qt::Key_Return)
        : key_(key) {}
    void Post();
    // Taken from the queue; whether it reached the widget that had the focus.
    bool Taken() const { return taken_; }
    bool Reached() const { return reached_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Qt::Key key_;
    bool taken_ = false;
    bool reached_ = false;
};

// Dialogs answered by a script for the life of this object.
class ScriptedDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs&) = delete;
    ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;
};

// Records what would have been handed to the desktop shell, for the life of this object.
class ShellRecorder {
public:
    ShellRecorder();
    ~ShellRecorder();
    ShellRecorder(const ShellRecorder&) = delete;
    ShellRecorder& operator=(const ShellRecorder&) = delete;

    QList<QUrl> urls;
};

// The program's settings file, for the life of this object, in a folder of this test process's
// own below Qt's test location: the user's settings are neither read nor changed, and test
// programs running side by side never see each other's. Removed at the end.
class PrivateSettings {
public:
    PrivateSettings();
    ~PrivateSettings();
    PrivateSettings(const PrivateSettings&) = delete;
    PrivateSettings& operator=(const PrivateSettings&) = delete;

private:
    QString folder_;
};

// A temporary directory, removed with its content.
class TempDir {
public:
    TempDir();
    bool IsValid() const { return dir_.isValid(); }
    QString Path() const { return dir_.path(); }
    QString Path(const QString& name) const { return dir_.filePath(name); }
    // Creates `name` (directories included) with `size` bytes of a repeating pattern; its path.
    QString WriteFile(const QString& name, std::uint64_t size) const;
    // Creates the directory `name`; its path.
    QString MakeDir(const QString& name) const;

private:
    QTemporaryDir dir_;
};

// What keeps the texts of `window` from showing in full: a visible text that is wider or higher
// than the room its control gives it, that runs into a neighbouring control, or that has
// characters its font cannot draw. One line per problem; empty when all is well.
QStringList TextProblems(QWidget* window);

} // namespace quellmar::test

namespace quellmar {
// How a failed comparison shows a record of the dialog seam.
char* toString(const Dialogs::Record& record);
} // namespace quellmar

// The test program's main: the application set up as the program does it (look, fonts, exception
// handling), Qt's own dialogs rather than the platform's, settings of its own.
#define QUELLMAR_WINDOW_TEST_MAIN(TestClass)                                                                 \
    int main(int argc, char** argv) {                                                                        \
        QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);                                             \
        quellmar::TApplication app(argc, argv);                                                              \
        const quellmar::test::PrivateSettings settings;                                                      \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }

// For every test's cleanup: no window may stay open after a test.
#define QUELLMAR_VERIFY_NO_VISIBLE_WINDOWS()                                                                 \
    do {                                                                                                     \
        const QStringList open = quellmar::test::VisibleTopLevels();                                         \
        QVERIFY2(open.isEmpty(),                                                                             \
                 qPrintable(QStringLiteral("left open: ") + open.join(QStringLiteral(", "))));               \
    } while (false)
