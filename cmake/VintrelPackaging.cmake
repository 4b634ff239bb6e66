# Where `cmake --install` puts the program on Linux, and the Debian package of it.
# The programs go to bin/, their own files (assets/, data/) to share/vintrel/, which
# the path lookup finds from the executable's folder, and the desktop entry and its
# icon to where desktops look for them.
include(GNUInstallDirs)

install(TARGETS vintrel-scanner vintrel-cli RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/assets" "${PROJECT_SOURCE_DIR}/data"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/vintrel")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/vintrel-scanner.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${PROJECT_SOURCE_DIR}/assets/vintra-icon.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" RENAME vintrel-scanner.png)
install(FILES "${PROJECT_SOURCE_DIR}/assets/artwork/vintra-icon.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME vintrel-scanner.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vintrel-scanner)
set(CPACK_PACKAGE_VENDOR "Vintrel")
set(CPACK_PACKAGE_CONTACT "Vintrel CS2 Scanner developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Scanner of CS2 item marketplaces against Steam prices")
set(CPACK_PACKAGE_DESCRIPTION
    "Reads nine CS2 item marketplaces, prices every offer against the Steam Community Market after the user's chain of fees and lists the profitable ones. It only reads: it never buys, sells or withdraws.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link (Qt, libcurl, libsodium, ...) are read from the
# binaries; the fonts and the desktop's link opener are no library and named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-noto-core | fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-noto-cjk")
include(CPack)
