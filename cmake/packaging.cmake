# What cmake --install puts into a prefix, and the packages CPack makes of
# it. Everything lies in one folder, since the program keeps its files
# beside itself: the program (on Windows with its console companion
# valtorin.com), an example valtorin.ini with every option at
# its default, a servers.ini of comments only (no server is named until
# the user names one) and the README; on Linux also a copy of the unit that
# "valtorin install" writes for the folder /opt/valtorin, not enabled. The
# Windows build makes a zip, the Linux build a tar.gz and a .deb, which
# installs into /opt/valtorin.
install(TARGETS valtorin RUNTIME DESTINATION .)
if(WIN32)
  install(TARGETS valtorincom RUNTIME DESTINATION .)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/valtorin.ini ${PROJECT_SOURCE_DIR}/packaging/servers.ini
              ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/valtorin.service DESTINATION .)
endif()

set(CPACK_PACKAGE_NAME valtorin)
set(CPACK_PACKAGE_VENDOR Valtorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Valtorin: synchronises the system clock with NTP/SNTP time servers")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpackoptions.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Valtorin maintainers")
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The settings and the server list are the user's: an upgrade keeps them.
  file(WRITE ${CMAKE_BINARY_DIR}/debian/conffiles "/opt/valtorin/valtorin.ini\n/opt/valtorin/servers.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/conffiles)
endif()
include(CPack)
