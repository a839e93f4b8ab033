# What `cmake --install` lays out, on Debian's conventions, and the .deb that CPack makes of it:
# both programs in bin/ (the pages they serve and show are compiled into them), the card font and
# its licence where the studio looks for them, the icon, a desktop entry for the studio and a
# launcher for each role of the station program, under the name the studio's pairing dialog gives.
include(GNUInstallDirs)

set(SOLVANE_PACKAGE kestrava-solvane)
install(TARGETS KestravaSolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# FFmpeg draws the video card with this font, which the studio looks for at
# ../share/kestrava-solvane from its own folder.
install(FILES ${CMAKE_SOURCE_DIR}/assets/ZovodeDido.ttf ${CMAKE_SOURCE_DIR}/assets/ZovodeDido-LICENSE.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${SOLVANE_PACKAGE})
install(FILES ${CMAKE_SOURCE_DIR}/assets/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps RENAME ${SOLVANE_PACKAGE}.png)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kestrava-solvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(TARGET KestravaSolvaneStation)
  install(TARGETS KestravaSolvaneStation RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # role|launcher name: the names that Settings › Connected computers tells the user to open. Each
  # launcher's description names the role by its window label, the name without "Solvane ".
  foreach(launcher IN ITEMS "scheduler|Solvane Scheduler" "presenter|Solvane Presenter"
                            "producer|Solvane Producer" "dj|Solvane DJ Station"
                            "recorder|Solvane Recorder" "traffic|Solvane Commercials")
    string(REPLACE "|" ";" fields "${launcher}")
    list(GET fields 0 SOLVANE_ROLE)
    list(GET fields 1 SOLVANE_LAUNCHER)
    string(REPLACE "Solvane " "" SOLVANE_LABEL "${SOLVANE_LAUNCHER}")
    set(entry ${CMAKE_BINARY_DIR}/packaging/kestrava-solvane-${SOLVANE_ROLE}.desktop)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/kestrava-solvane-role.desktop.in ${entry} @ONLY)
    install(FILES ${entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  endforeach()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${SOLVANE_PACKAGE})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${SOLVANE_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Kestrava Solvane")
set(CPACK_PACKAGE_CONTACT "Kestrava Solvane <studio@kestrava-solvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Studio and broadcast automation suite of a radio station")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# What the programs load at run time on Debian 12, and the encoder they start.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libavcodec59, libavformat59, libavutil57, libswresample4, \
libcctz2, libcubeb0, libebur128-1, libfmt9, libicu72, libssl3, librtmidi6, libqt6core6, \
libqt6gui6, libqt6widgets6, libqt6printsupport6, libqt6quick6, libqt6webchannel6, \
libqt6webenginecore6, libqt6webenginewidgets6, ffmpeg, tzdata")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
include(CPack)
