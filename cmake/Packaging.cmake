# The Debian package: `cpack -G DEB` in the build folder. Its dependencies on shared libraries
# are worked out from the binary by dpkg-shlibdeps; only what the program needs without linking
# it is named here.

# The package's version is the program's own (the window's context holds it).
file(STRINGS ${PROJECT_SOURCE_DIR}/src/shell/app_context.cpp version_line REGEX "version_text = \"[0-9.]+\"")
if(NOT version_line MATCHES "\"([0-9]+)\\.([0-9]+)\\.([0-9]+)\"")
  message(FATAL_ERROR "no version text found in src/shell/app_context.cpp")
endif()

set(PACKAGE_MAINTAINER "Varnelo" CACHE STRING "Maintainer field of the Debian package")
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
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Varnelo财务文件转换工具")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads a client's accounting exports (xls, xlsx), maps each sheet's columns to standard\ncolumns, cleans them and fills the import workbook templates of an audit system.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${HELP_VIEWER_PACKAGE}, librsvg2-common")
# Without a Chinese font the window's texts show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-wqy-microhei")
include(CPack)
