// The application object of the windowed program: sets up the look, and shows an exception that
// escapes an event handler in the error dialog instead of ending the program.
#pragma once

#include <QApplication>

namespace quellmar {

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    // Delivers the event; an exception escaping the handler is shown and the event loop goes on.
    // Command handlers catch their own (command.h); this is the last resort for the rest.
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quellmar
