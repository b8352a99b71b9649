# What `cmake --install` puts beside the programs, and the Debian package CPack makes of it:
#   cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DFWD_TESTS=OFF
#   cmake --build build-pkg && (cd build-pkg && cpack -G DEB)
# gives build-pkg/fwdownload_<version>_<arch>.deb with fwdownload, printer-sim, their man pages
# fwdownload(1) and printer-sim(1), and /usr/share/doc/fwdownload/ with copyright, changelog.gz
# and NEWS.gz. tools/ci-package checks it with lintian.

if(WIN32)
    # Windows: a ZIP per architecture with both programs, a README for Windows readers and the
    # licence at its top, both as text files with CR LF line ends:
    #   tools/build-windows && (cd build-win64 && cpack -G ZIP)
    # gives build-win64/fwdownload-<version>-windows-x86_64.zip (build-win32: i686).
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(FWD_ZIP_BITS 64-bit)
    else()
        set(FWD_ZIP_BITS 32-bit)
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in
                   ${PROJECT_BINARY_DIR}/zip/README.txt @ONLY NEWLINE_STYLE CRLF)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE fwd_license)
    string(REPLACE "\n" "\r\n" fwd_license "${fwd_license}")
    file(WRITE ${PROJECT_BINARY_DIR}/zip/LICENSE.txt "${fwd_license}")
    install(FILES ${PROJECT_BINARY_DIR}/zip/README.txt ${PROJECT_BINARY_DIR}/zip/LICENSE.txt
            DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME fwdownload)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
    set(CPACK_STRIP_FILES ON)
    include(CPack)
    return()
endif()

# The man pages, compressed as Debian keeps man pages.
find_program(FWD_GZIP gzip REQUIRED)
set(fwd_man_pages "")
foreach(program fwdownload printer-sim)
    set(fwd_man_source ${PROJECT_SOURCE_DIR}/docs/${program}.1)
    set(fwd_man_page ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${fwd_man_page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${FWD_GZIP} -9 -n -c ${fwd_man_source} > ${fwd_man_page}
        DEPENDS ${fwd_man_source}
        COMMENT "Compressing the man page of ${program}")
    list(APPEND fwd_man_pages ${fwd_man_page})
endforeach()
add_custom_target(man-pages ALL DEPENDS ${fwd_man_pages})
install(FILES ${fwd_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The copyright file Debian asks of every package, in its machine-readable form, with the
# licence text of LICENSE (each line indented one blank, an empty line as " .").
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE fwd_license_lines)
list(REMOVE_AT fwd_license_lines 0 1 2 3) # the title and the copyright line: in the header
set(FWD_LICENSE_TEXT "")
foreach(line IN LISTS fwd_license_lines)
    if(line STREQUAL "")
        string(APPEND FWD_LICENSE_TEXT " .\n")
    else()
        string(APPEND FWD_LICENSE_TEXT " ${line}\n")
    endif()
endforeach()
string(REGEX REPLACE "\n$" "" FWD_LICENSE_TEXT "${FWD_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The address is the project's own domain under .invalid (RFC 2606): nothing is ever sent to it
# by mistake, and lintian takes it as a mail host. A real one replaces it by -D.
set(fwd_maintainer "fwdownload maintainers <maintainers@fwdownload.invalid>")
set(FWD_PACKAGE_MAINTAINER ${fwd_maintainer} CACHE STRING "The Maintainer field of the Debian package")
if(FWD_PACKAGE_MAINTAINER STREQUAL "fwdownload maintainers <fwdownload@localhost>")
    # The earlier default, left in a build folder's cache: lintian refuses an address on localhost.
    set_property(CACHE FWD_PACKAGE_MAINTAINER PROPERTY VALUE ${fwd_maintainer})
endif()

# The Debian changelog every package carries (a native package's is changelog.gz), from
# packaging/changelog.in: one entry for this version, dated by SOURCE_DATE_EPOCH where set (a
# reproducible build), else by the build. The release notes themselves are NEWS, installed
# beside it.
string(TIMESTAMP FWD_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(fwd_doc_files "")
foreach(doc changelog NEWS)
    if(doc STREQUAL "NEWS")
        set(fwd_doc_source ${PROJECT_SOURCE_DIR}/NEWS)
    else()
        set(fwd_doc_source ${PROJECT_BINARY_DIR}/${doc})
    endif()
    set(fwd_doc_file ${PROJECT_BINARY_DIR}/doc/${doc}.gz)
    add_custom_command(OUTPUT ${fwd_doc_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
        COMMAND ${FWD_GZIP} -9 -n -c ${fwd_doc_source} > ${fwd_doc_file}
        DEPENDS ${fwd_doc_source}
        COMMENT "Compressing ${doc} for /usr/share/doc/fwdownload")
    list(APPEND fwd_doc_files ${fwd_doc_file})
endforeach()
add_custom_target(package-docs ALL DEPENDS ${fwd_doc_files})
install(FILES ${fwd_doc_files} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fwdownload)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${FWD_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "upgrade a printer's firmware over a parallel, USB, serial or network port")
# Lines of at most 79 characters, as Debian's policy asks of an extended description.
set(CPACK_PACKAGE_DESCRIPTION
    "fwdownload sends a firmware image to a printer on a parallel, USB-printer or\n"
    "serial port, or behind a network print server: a short prelude, a pause, then\n"
    "a header, the image in 5120-byte blocks and a 16-bit checksum, byte-exact on\n"
    "every kind of port. It shows its progress in a window on a desktop and on the\n"
    "terminal elsewhere, and reports every failure with a message and a non-zero\n"
    "exit status.\n"
    "\n"
    "printer-sim, a simulated printer, receives a download on a pseudo-terminal, a\n"
    "FIFO or a TCP port, or from a capture file, and checks every byte of it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

# Nothing for dpkg to keep after a removal: no conffiles and no maintainer scripts, so
# `apt-get remove` leaves no "rc" entry behind and no purge is ever needed. CPack would add
# ldconfig scripts for a shared object in or right below lib/; the window module sits one
# folder deeper (platform/fltk), and tools/ci-package checks that the package has no scripts.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # fwdownload_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FWD_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the programs' shared libraries (dpkg-shlibdeps, in
# dpkg-dev): libc6 and what the programs still share and, with the window, the X libraries
# (FLTK is linked into the window module where its static library is installed).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
