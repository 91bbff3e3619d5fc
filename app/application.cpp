#include "app/application.h"

#include "gui/command.h"
#include "gui/dialogs.h"
#include "gui/skin.h"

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

} // namespace quellmar
