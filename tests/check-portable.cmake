# Fails when a source of the windowed program (gui/ and app/, or DIRS) includes a header that
# only POSIX systems have or calls a function that only they have: that code must build with Qt on
# Windows too, and reaches the system through Qt or the engine's platform layer.
#   cmake -DSOURCE_DIR=<project> [-DDIRS=gui;app] -P check-portable.cmake
cmake_policy(SET CMP0007 NEW)
if(NOT DIRS)
    set(DIRS gui app)
endif()
set(headers unistd fcntl dirent dlfcn pwd grp poll termios spawn pthread semaphore mntent syslog libgen
            "sys/[a-z_]+")
set(functions fork vfork execv execve execvp execl execlp waitpid kill getuid geteuid getpid getppid
              isatty fsync fdatasync pipe dup dup2 unlink symlink readlink realpath chmod fchmod chown fchown
              lchown mkfifo sigaction sigprocmask mmap munmap mincore flock fcntl ioctl getmntent statvfs
              posix_fadvise posix_spawn renameat2 openat fstatat sync_file_range copy_file_range splice pipe2
              umask)
set(problems "")
foreach(dir IN LISTS DIRS)
    file(GLOB_RECURSE sources ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
    foreach(source IN LISTS sources)
        # One list element per line; a ";" in the code must not split a line.
        file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
        file(READ ${source} content)
        string(REPLACE ";" "<semicolon>" content "${content}")
        string(REPLACE "\n" ";" lines "${content}")
        set(number 0)
        foreach(line IN LISTS lines)
            math(EXPR number "${number} + 1")
            string(REGEX REPLACE "//.*$" "" code "${line}")
            foreach(header IN LISTS headers)
                if(code MATCHES "#[ \t]*include[ \t]*<${header}\\.h>")
                    list(APPEND problems "${name}:${number}: POSIX-only header")
                endif()
            endforeach()
            foreach(function IN LISTS functions)
                # A call of the global function: not a member (obj.f(), p->f(), Class::f()).
                if(code MATCHES "(^|[^A-Za-z0-9_.>:])${function}[ \t]*\\(" OR
                   code MATCHES "(^|[^A-Za-z0-9_])::${function}[ \t]*\\(")
                    list(APPEND problems "${name}:${number}: POSIX-only call ${function}()")
                endif()
            endforeach()
        endforeach()
    endforeach()
endforeach()
if(problems)
    # NOTICE prints the lines as they are; an error message would be re-wrapped at spaces, and one
    # place would then span two lines.
    list(JOIN problems "\n" text)
    list(LENGTH problems count)
    message(NOTICE "${text}")
    message(FATAL_ERROR "${count} place(s) the windowed program cannot have")
endif()
