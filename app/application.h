// The application object of the windowed program: sets up the look, and shows an exception that
// escapes an event handler in the error dialog instead of ending the program.
#pragma once

#include <QApplication>

#include <exception>

namespace quellmar {

class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    // Delivers the event; an exception escaping the handler is shown and the event loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The error dialog for an escaped exception: a std::exception shows its what() (UTF-8), anything
// else an empty text.
void ShowException(const std::exception_ptr& error);

} // namespace quellmar
