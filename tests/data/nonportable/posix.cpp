// A fixture of the portability check: code it must refuse.
#include <sys/stat.h>
#include <unistd.h>

int Detach() {
    const int pid = ::fork();
    if (pid == 0) {
        unlink("x");
    }
    return pid;
}
