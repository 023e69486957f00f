# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# The Debian package (scripts/package.sh): the program, its reader process,
# data files, the desktop entry and icon; never the fake backend or tests.
include(GNUInstallDirs)

set(ELVARIN_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
install(FILES "${ELVARIN_PACKAGING_DIR}/elvarin.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${ELVARIN_PACKAGING_DIR}/elvarin.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${ELVARIN_PACKAGING_DIR}/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/elvarin")
# Debian wants the changelog compressed reproducibly (no name, no time stamp).
set(ELVARIN_CHANGELOG_GZ "${PROJECT_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${ELVARIN_CHANGELOG_GZ}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9nc '${ELVARIN_PACKAGING_DIR}/changelog' > '${ELVARIN_CHANGELOG_GZ}'"
  DEPENDS "${ELVARIN_PACKAGING_DIR}/changelog"
  VERBATIM)
add_custom_target(elvarin_changelog ALL DEPENDS "${ELVARIN_CHANGELOG_GZ}")
install(FILES "${ELVARIN_CHANGELOG_GZ}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/elvarin")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME elvarin)
set(CPACK_PACKAGE_VENDOR Elvarin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Elvarin <${ELVARIN_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop meeting assistant")
# The synopsis is the summary above; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Elvarin records a meeting from the microphone and the system audio,\n transcribes it and writes notes, kept in an encrypted local store.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://elvarin.com")
# The run-time libraries come from what the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Emoji in titles render as boxes without a colour emoji font; the vault
# needs a Secret Service, which desktops bring their own of.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, packagekit")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
