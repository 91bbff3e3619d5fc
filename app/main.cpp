// The windowed program. It takes no arguments of its own.
#include "application.h"
#include "startup.h"

int main(int argc, char** argv) {
    quellmar::TApplication app(argc, argv);
    return quellmar::StartUp(app);
}
