// The windowed program. It takes no arguments of its own.
#include "app/application.h"
#include "app/startup.h"

int main(int argc, char** argv) {
    quellmar::TApplication app(argc, argv);
    return quellmar::StartUp(app);
}
