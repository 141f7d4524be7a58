# Debian package of the three programs (window, terminal front end, emulator).
# Runtime dependencies come from dpkg-shlibdeps, so the package follows whatever
# the binaries actually link (Qt 6 only when the window was built).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "trtqupdate")
set(CPACK_PACKAGE_VENDOR "TRTQUpdate developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for TR/TQ/PN/PS cable-TV head-end modules")
set(CPACK_PACKAGE_DESCRIPTION
  "Loads firmware into single modules on a serial port, into the TQ modules of a\nTQ13A/TQ13B base unit, and into a TR49M over TFTP. Includes the Qt window\n(trtqupdate), a terminal front end (trtqupdate-cli) and device emulators\n(trtq-sim) for training without hardware.")
set(CPACK_PACKAGE_CONTACT "TRTQUpdate maintainers <maintainers@trtqupdate.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET trtqupdate)
  # The Qt libraries only recommend the platform plugins, without which no window opens.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
