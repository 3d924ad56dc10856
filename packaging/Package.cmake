# The Debian package, built by cpack (scripts/package.sh). Included from the
# top-level CMakeLists.txt, since CPack reads its settings from that scope.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TW_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quillbrix")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillbrix Tandemweaver maintainers <maintainers@quillbrix.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps pairs of local and FTP folders in step")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillbrix Tandemweaver synchronizes pairs of folders, local ones and ones
on FTP servers, in both directions: whichever copy of a file is newer is
copied over the other. A pair may have a master side, which never receives
the other side's extra files and can remove them; excepted folders are never
touched; a dry run shows every decision without changing a file; a history
file records every copy and deletion, and a schedule repeats the run.

The package holds the window (tandemweaver), a command-line front end for
scripts and timers (twsync) and the starter that the log-on entry runs
(twstarter).")
# Installed with DESTDIR, so that the paths the install step writes into files
# name the real prefix, not cpack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Folders the package shares with others are owned by root, not by whoever builds.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
