# Desktop integration (desktop entry, icons, AppStream metainfo, manual page) and the
# Debian package. Included from the top-level CMakeLists.txt for the Qt program.
#
#   cmake --install <build> --prefix <dir>     the program and its desktop files
#   cpack -G DEB (in the build folder)         vivuve_<version>_<arch>.deb and
#                                              vivuve-guard_<version>_<arch>.deb
#
# The version comes from project(); every file below takes it from there.
include(GNUInstallDirs)

set(VIVUVE_HOMEPAGE "https://example.org/vivuve" CACHE STRING "Home page of the program")
set(VIVUVE_MAINTAINER "VivuVE developers <vivuve@example.org>" CACHE STRING
    "Maintainer of the Debian package")
set(VIVUVE_RELEASE_DATE "2026-12-12" CACHE STRING
    "Date of this version's release, shown in the AppStream metainfo (YYYY-MM-DD)")

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_bin ${PROJECT_BINARY_DIR}/packaging)

# Desktop entry, metainfo and manual page: the version and the id filled in.
configure_file(${_pkg_src}/vivuve.desktop.in ${_pkg_bin}/${VIVUVE_APP_ID}.desktop @ONLY)
configure_file(${_pkg_src}/vivuve.metainfo.xml.in ${_pkg_bin}/${VIVUVE_APP_ID}.metainfo.xml @ONLY)
configure_file(${_pkg_src}/vivuve.1.in ${_pkg_bin}/vivuve.1 @ONLY)

install(FILES ${_pkg_bin}/${VIVUVE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg_bin}/${VIVUVE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian copyright file, with the licence text of LICENSE in its folded form (each
# line indented by one blank, an empty line written as " .").
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(FIND "${_license}" "Permission" _license_start)
string(SUBSTRING "${_license}" ${_license_start} -1 _license)
string(STRIP "${_license}" _license)
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " _license "${_license}")
set(VIVUVE_LICENSE_TEXT " ${_license}")
configure_file(${_pkg_src}/copyright.in ${_pkg_bin}/copyright @ONLY)
install(FILES ${_pkg_bin}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vivuve)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The manual page, compressed as Debian keeps them (no name or time stamp in the gzip
# header, so that the package builds the same each time).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${_pkg_bin}/vivuve.1.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -f -k ${_pkg_bin}/vivuve.1
  DEPENDS ${_pkg_bin}/vivuve.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(vivuve_manpage ALL DEPENDS ${_pkg_bin}/vivuve.1.gz)
install(FILES ${_pkg_bin}/vivuve.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The program icon in the hicolor theme: the SVG itself, and PNG sizes rendered from it
# at build time with rsvg-convert (Debian: librsvg2-bin).
set(_icon_svg ${PROJECT_SOURCE_DIR}/resources/icons/vivuve.svg)
install(FILES ${_icon_svg}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VIVUVE_APP_ID}.svg)

find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
if(RSVG_CONVERT_EXECUTABLE)
  set(_icon_pngs)
  foreach(size 16 32 48 64 128 256)
    set(_png ${_pkg_bin}/icons/${size}x${size}/${VIVUVE_APP_ID}.png)
    add_custom_command(
      OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_bin}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT_EXECUTABLE} --width=${size} --height=${size} --format=png
              --output=${_png} ${_icon_svg}
      DEPENDS ${_icon_svg}
      COMMENT "Rendering the ${size}x${size} program icon"
      VERBATIM)
    list(APPEND _icon_pngs ${_png})
    install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(vivuve_icons ALL DEPENDS ${_icon_pngs})
else()
  message(WARNING "rsvg-convert not found (Debian: librsvg2-bin): only the scalable icon is installed")
endif()

# The system guard's files besides the program itself (guard/ installs that into sbin):
# its manual page, its systemd unit, its D-Bus policy, the policy folder with a README,
# and the copyright file, all in the component "guard" that becomes the package vivuve-guard, so that the
# tray program's package brings no system service. The unit and the policy folder have
# fixed places outside the prefix (the unit starts /usr/sbin/vivuve-guard): a plain
# `cmake --install` leaves them out, `--component guard` and the package bring them.
configure_file(${_pkg_src}/vivuve-guard.8.in ${_pkg_bin}/vivuve-guard.8 @ONLY)
add_custom_command(
  OUTPUT ${_pkg_bin}/vivuve-guard.8.gz
  COMMAND ${GZIP_EXECUTABLE} -9 -n -f -k ${_pkg_bin}/vivuve-guard.8
  DEPENDS ${_pkg_bin}/vivuve-guard.8
  COMMENT "Compressing the guard's manual page"
  VERBATIM)
add_custom_target(vivuve_guard_manpage ALL DEPENDS ${_pkg_bin}/vivuve-guard.8.gz)
install(FILES ${_pkg_bin}/vivuve-guard.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT guard)
install(FILES ${_pkg_bin}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vivuve-guard COMPONENT guard)
# The system bus lets only root own the guard's name, and anyone call it.
install(FILES ${VIVUVE_GUARD_BUS_POLICY_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d COMPONENT guard)
install(FILES ${_pkg_src}/vivuve-guard.service DESTINATION /lib/systemd/system
        COMPONENT guard EXCLUDE_FROM_ALL)
install(FILES ${_pkg_src}/guard/blacklist.d-README DESTINATION /etc/vivuve/blacklist.d
        RENAME README COMPONENT guard EXCLUDE_FROM_ALL)

# The Debian packages: one for each component. The tray program's files are in the
# default component ("Unspecified"), which keeps the package name vivuve.
set(CPACK_PACKAGE_NAME "vivuve")
set(CPACK_PACKAGE_VENDOR "VivuVE developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description carries its own summary line (CPack would put one shared
# summary above both).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_DESCRIPTION "tray utility that keeps unwanted programs from running
VivuVE sits in the notification area, shows the running processes and keeps a
blacklist of executable names in the file blacklist.lst. Once a second it
terminates every running process whose name is on the blacklist; where a
process cannot be terminated, it asks systemd to stop the service of that
name. It refuses to blacklist critical system names and itself.")
set(CPACK_PACKAGE_CONTACT "${VIVUVE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VIVUVE_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VIVUVE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VIVUVE_HOMEPAGE}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Linked libraries come from dpkg-shlibdeps; Qt loads the xcb platform plugin and the SVG
# icon engine at run time, which shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# vivuve, the tray program.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "vivuve")
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
# Native Wayland, where no X server is at hand.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "qt6-wayland")

# vivuve-guard, the system service. Its maintainer scripts enable and start the unit
# (start only where systemd runs) and stop it on removal; the README in the policy
# folder is a configuration file that dpkg keeps when the administrator changed it.
set(CPACK_DEBIAN_GUARD_PACKAGE_NAME "vivuve-guard")
set(CPACK_DEBIAN_GUARD_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_GUARD_DESCRIPTION "system guard that refuses blacklisted programs before they run
vivuve-guard is the system service of VivuVE. It runs as root and refuses
every start of a program whose name is listed in the policy files
/etc/vivuve/blacklist.lst and /etc/vivuve/blacklist.d/*.lst, for every user
but root, before the program runs (fanotify permission events). Each refusal
is recorded in the journal. The tray program, package vivuve, is not needed.")
# procps: the /bin/kill of the unit's ExecReload=.
set(CPACK_DEBIAN_GUARD_PACKAGE_DEPENDS "procps")
set(CPACK_DEBIAN_GUARD_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_GUARD_PACKAGE_SUGGESTS "vivuve")
file(WRITE ${_pkg_bin}/guard/conffiles "/etc/vivuve/blacklist.d/README\n")
set(CPACK_DEBIAN_GUARD_PACKAGE_CONTROL_EXTRA
    "${_pkg_src}/guard/postinst;${_pkg_src}/guard/prerm;${_pkg_src}/guard/postrm;${_pkg_bin}/guard/conffiles")
set(CPACK_DEBIAN_GUARD_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
