# The Debian package: `cpack -G DEB` in the build folder. Its dependencies on shared libraries
# are worked out from the binary by dpkg-shlibdeps; only what the program needs without linking
# it is named here.

# The package's version is the program's own (the window's context holds it).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/shell/app_context.cpp version_line REGEX "version_text = \"[0-9.]+\"")
if(NOT version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "no version text found in src/shell/app_context.cpp")
endif()

set(PACKAGE_MAINTAINER "Varnelo" CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
# Started as programs or loaded as plug-ins, so dpkg-shlibdeps cannot see them: the help viewer
# (HELP_VIEWER, found on PATH) and the pixbuf loader that reads the window's SVG icon.
set(HELP_VIEWER_PACKAGE "xchm" CACHE STRING "Debian package that ships HELP_VIEWER")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${INSTALLED_NAME})
set(CPACK_PACKAGE_VERSION_MAJOR ${CMAKE_MATCH_1})
set(CPACK_PACKAGE_VERSION_MINOR ${CMAKE_MATCH_2})
set(CPACK_PACKAGE_VERSION_PATCH ${CMAKE_MATCH_3})
set(CPACK_PACKAGE_VENDOR "Varnelo")
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
# The synopsis needs words a package manager can split: a Chinese name alone is one word to it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Varnelo财务文件转换工具: accounting exports to audit import workbooks")
# Lines of at most 80 characters, as package managers show them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "For auditors: the program reads a client's accounting exports (xls and xlsx"
  "workbooks in one folder), lets the user map each sheet's columns to the"
  "standard columns, cleans the account balance table, the voucher journal and"
  "the auxiliary balance and detail, and fills the import workbook of an audit"
  "system, written as an xlsx workbook and as an xlsm workbook with macros."
  "The window and its texts are in Chinese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a Chinese font the window's texts show as boxes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${HELP_VIEWER_PACKAGE}, librsvg2-common, fonts-noto-cjk | fonts-wqy-microhei")

# The package's documents: its terms and those of what is built into the program, and its
# changelog, compressed as Debian keeps changelogs (no name or time in the gzip header).
find_program(GZIP gzip REQUIRED)
set(package_docs ${CMAKE_BINARY_DIR}/package-docs)
configure_file(${PROJECT_SOURCE_DIR}/resources/packaging/changelog.in ${package_docs}/changelog @ONLY)
add_custom_command(OUTPUT ${package_docs}/changelog.gz
  COMMAND ${GZIP} -9nkf ${package_docs}/changelog
  DEPENDS ${package_docs}/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${package_docs}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/packaging/copyright ${package_docs}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${INSTALLED_NAME})
include(CPack)
