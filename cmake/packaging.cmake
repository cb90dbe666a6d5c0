# What cmake --install puts into a prefix, and the packages CPack makes of
# it. Everything lies in one folder, since the program keeps its files
# beside itself: the program (on Windows with its console companion
# valtorin.com), an example valtorin.ini with every option at
# its default, a servers.ini of comments only (no server is named until
# the user names one; on Windows both as NAME.example), the README and the licence; on Linux also the manual
# page and a copy of the unit that "valtorin install" writes for the folder
# /opt/valtorin, not enabled. The Windows build makes a zip, the Linux build
# a tar.gz and a .deb. The .deb installs the program into /opt/valtorin and
# rearranges the rest the Debian way (cmake/debpackage.cmake): the settings
# as conffiles in /etc/valtorin, linked into the program's folder, the unit
# in /lib/systemd/system, the manual page, the completion, the copyright
# file, and the maintainer scripts of packaging/debian.
install(TARGETS valtorin RUNTIME DESTINATION .)
if(WIN32)
  install(TARGETS valtorincom RUNTIME DESTINATION .)
endif()
# Windows packages own no settings file: they ship the examples, from which
# install makes the files that are missing.
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/valtorin.ini DESTINATION . RENAME valtorin.ini.example)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/servers.ini DESTINATION . RENAME servers.ini.example)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/valtorin.ini ${PROJECT_SOURCE_DIR}/packaging/servers.ini DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
if(NOT WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/valtorin.service ${PROJECT_SOURCE_DIR}/packaging/valtorin.8
          DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME valtorin)
set(CPACK_PACKAGE_VENDOR Valtorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "synchronise the system clock with NTP/SNTP time servers")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpackoptions.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Valtorin maintainers <maintainers@valtorin.invalid>")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # systemd-sysusers creates the service user.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS systemd)
  # One time daemon at a time, as chrony, ntpsec and systemd-timesyncd
  # declare it: apt replaces the one installed rather than keeping two.
  set(CPACK_DEBIAN_PACKAGE_PROVIDES time-daemon)
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS time-daemon)
  set(CPACK_DEBIAN_PACKAGE_REPLACES time-daemon)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGE_DESCRIPTION
    "Valtorin keeps the system clock in step with the NTP/SNTP time servers named\n"
    "in /etc/valtorin/servers.ini: it keeps only replies that pass its checks,\n"
    "steps the clock by their mean offset and learns the clock's drift between\n"
    "synchronisations. It runs as the systemd service valtorin.service under\n"
    "its own user, with only the capabilities to set the clock, and can serve\n"
    "time to other machines. A dry-run mode sets a simulated clock instead.")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
  # The settings and the server list are the user's: an upgrade keeps them.
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/etc/valtorin/valtorin.ini\n/etc/valtorin/servers.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_VALTORIN_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_VALTORIN_VERSION ${PROJECT_VERSION})
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debpackage.cmake)
endif()
include(CPack)
