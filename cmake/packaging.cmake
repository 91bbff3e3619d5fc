# Packages, made with cpack in a build folder:
#   cpack -G DEB   (Linux)    quellmar_<version>_<arch>.deb: both programs, the desktop entry, the
#                             unit-file type, the icons, the AppStream data, the manual page
#   cpack -G ZIP   (Windows)  quellmar-cli-<version>-win64.zip: quellmar-cli.exe, README.txt and
#                             LICENSE.txt in one folder
# The package's dependencies come from dpkg-shlibdeps (dpkg-dev), which reads the libraries the
# programs are linked with.

set(QUELLMAR_HOMEPAGE "https://quellmar.example.org/")
set(QUELLMAR_MAINTAINER "Quellmar developers <feedback@quellmar.example.org>")

# ---- the licence -------------------------------------------------------------------------------
# LICENSE at the top of the source tree is what the packages carry. Until the project has one, a
# note that says so takes its place: the packages then grant nothing beyond what the law allows.
set(QUELLMAR_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
if(EXISTS ${QUELLMAR_LICENSE_FILE})
    file(READ ${QUELLMAR_LICENSE_FILE} QUELLMAR_LICENSE_TEXT)
else()
    string(CONCAT QUELLMAR_LICENSE_TEXT
           "No licence has been chosen for Quellmar yet: the source tree has no LICENSE file.\n"
           "Until it has one, no permission is granted beyond what the law allows.\n")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${QUELLMAR_LICENSE_FILE})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUELLMAR_LICENSE_FILE})
endif()

set(CPACK_PACKAGE_VENDOR "Quellmar developers")
set(CPACK_PACKAGE_CONTACT ${QUELLMAR_MAINTAINER})
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUELLMAR_HOMEPAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    # ---- the Windows zip ---------------------------------------------------------------------
    set(CPACK_PACKAGE_NAME quellmar-cli)
    set(CPACK_PACKAGE_FILE_NAME quellmar-cli-${PROJECT_VERSION}-win64)
    set(CPACK_GENERATOR ZIP)
    # Text files as Windows editors read them: CR LF line ends, and a byte order mark that tells
    # them the text is UTF-8.
    function(quellmar_windows_text text out)
        string(REPLACE "\r\n" "\n" text "${text}")
        string(REPLACE "\n" "\r\n" text "${text}")
        string(ASCII 239 187 191 bom)
        file(WRITE ${out} "${bom}${text}")
    endfunction()
    file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
    quellmar_windows_text("${readme}" ${PROJECT_BINARY_DIR}/package/README.txt)
    quellmar_windows_text("${QUELLMAR_LICENSE_TEXT}" ${PROJECT_BINARY_DIR}/package/LICENSE.txt)
    install(FILES ${PROJECT_BINARY_DIR}/package/README.txt ${PROJECT_BINARY_DIR}/package/LICENSE.txt
            DESTINATION .)
else()
    # ---- the Debian package ------------------------------------------------------------------
    set(CPACK_PACKAGE_NAME quellmar)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split large files into unit files and join them back")
    # The lines after the summary; cpack indents them.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Quellmar splits a file too large to move in one piece into a numbered set of
unit files of a chosen size or number, and joins such a set back, starting
from any one of its members, into a byte-exact copy of the file. Before it
writes, it checks that the files fit where they go. It also renames files in
batches. The windowed program's interface is in Simplified Chinese;
quellmar-cli runs the same engine from the command line.")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELLMAR_MAINTAINER})
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${QUELLMAR_HOMEPAGE})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

    # What every Debian package carries in its documentation folder: the copyright file, and (as a
    # package of its own making) its changelog, compressed without a time stamp.
    set(doc ${PROJECT_BINARY_DIR}/package/doc)
    string(TIMESTAMP year "%Y" UTC)
    file(WRITE ${doc}/copyright
         "Quellmar\n"
         "Copyright (C) ${year} the Quellmar developers <feedback@quellmar.example.org>\n"
         "Homepage: ${QUELLMAR_HOMEPAGE}\n"
         "\n"
         "${QUELLMAR_LICENSE_TEXT}")
    string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    file(WRITE ${doc}/changelog
         "quellmar (${PROJECT_VERSION}) unstable; urgency=medium\n"
         "\n"
         "  * Quellmar ${PROJECT_VERSION}.\n"
         "\n"
         " -- ${QUELLMAR_MAINTAINER}  ${changelog_date}\n")
    find_program(GZIP gzip REQUIRED)
    add_custom_command(
        OUTPUT ${doc}/changelog.gz
        COMMAND ${GZIP} -9nkf ${doc}/changelog
        DEPENDS ${doc}/changelog
        VERBATIM)
    add_custom_target(quellmar_package_doc ALL DEPENDS ${doc}/changelog.gz)
    install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quellmar)
endif()

include(CPack)
