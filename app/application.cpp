#include "application.h"

#include "dialogs.h"
#include "skin.h"

namespace quellmar {

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv) {
    setApplicationName(QString::fromLatin1(kAppTitle));
    setDesktopFileName(QStringLiteral("quellmar"));
    ApplySkin(*this);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
    }
    // The event was dealt with, by reporting the failure; nobody else is to handle it.
    return true;
}

void ShowException(const std::exception_ptr& error) {
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        // Not a std::exception: nothing to say but that it happened.
    }
    Dialogs::Error(QApplication::activeWindow(), text);
}

} // namespace quellmar
