// The windowed program. Its arguments name files to open (a file manager's "Open with").
#include "app/application.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    quellmar::TApplication app(argc, argv);
    return quellmar::StartUp(app, quellmar::FilesFromArguments(QCoreApplication::arguments()));
}
