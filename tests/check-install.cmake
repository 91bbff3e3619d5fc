# Installs the build into a scratch prefix and fails unless the programs, the manual page, the
# desktop entry (with its Chinese name and the unit-file type it opens), the icons, the AppStream
# data and the MIME type are where a Linux desktop looks for them, and unless the MIME database
# built from them names a member's type.
cmake_policy(SET CMP0007 NEW)
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed")
endif()
set(expected bin/quellmar-cli)
if(MANPAGE)
    list(APPEND expected share/man/man1/quellmar-cli.1.gz)
endif()
if(GUI)
    list(APPEND expected bin/quellmar share/applications/quellmar.desktop
         share/icons/hicolor/scalable/apps/quellmar.svg share/mime/packages/quellmar-unit.xml
         share/metainfo/io.quellmar.Quellmar.metainfo.xml share/man/man1/quellmar.1.gz)
    foreach(size 16 22 24 32 48 64 128 256)
        list(APPEND expected share/icons/hicolor/${size}x${size}/apps/quellmar.png)
    endforeach()
endif()
foreach(path IN LISTS expected)
    if(NOT EXISTS ${prefix}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
if(GUI)
    file(READ ${prefix}/share/applications/quellmar.desktop entry)
    foreach(line "Exec=quellmar %F" "Icon=quellmar" "Name[zh_CN]=" "MimeType=application/x-quellmar-unit;")
        string(FIND "${entry}" "${line}" at)
        if(at LESS 0)
            message(FATAL_ERROR "the desktop entry has no ${line}")
        endif()
    endforeach()

    # A file manager asks the shared MIME database what a file is: once the database is built in
    # the staged prefix, xdg-mime names the unit-file type for a member, and not for a file whose
    # name only ends in ".fs".
    find_program(UPDATE_MIME_DATABASE update-mime-database REQUIRED)
    find_program(XDG_MIME xdg-mime REQUIRED)
    execute_process(COMMAND ${UPDATE_MIME_DATABASE} ${prefix}/share/mime RESULT_VARIABLE result
                    OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "update-mime-database failed")
    endif()
    file(WRITE ${prefix}/probe/movie.avi.fs03 "member")
    file(WRITE ${prefix}/probe/notes.fs "text")
    foreach(name movie.avi.fs03 notes.fs)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${prefix}/share:/usr/share
                                XDG_DATA_HOME=${prefix}/no-home XDG_CURRENT_DESKTOP=X-Generic
                                ${XDG_MIME} query filetype ${prefix}/probe/${name}
                        OUTPUT_VARIABLE type OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "xdg-mime query filetype ${name} failed")
        endif()
        if(name STREQUAL "movie.avi.fs03" AND NOT type STREQUAL "application/x-quellmar-unit")
            message(FATAL_ERROR "xdg-mime names ${name} \"${type}\", not application/x-quellmar-unit")
        endif()
        if(name STREQUAL "notes.fs" AND type STREQUAL "application/x-quellmar-unit")
            message(FATAL_ERROR "xdg-mime names ${name} application/x-quellmar-unit")
        endif()
    endforeach()
endif()
file(REMOVE_RECURSE ${prefix})
