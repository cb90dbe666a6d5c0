# Read by CPack for each package: the .deb installs into /opt/valtorin, the
# archives hold the folder's contents under one top folder.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/valtorin)
endif()
