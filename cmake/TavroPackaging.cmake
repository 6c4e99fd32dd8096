# Install rules and installers: a .deb on Linux, a zip on Windows, a zip and a disk image on macOS.
include(GNUInstallDirs)

if(APPLE)
    # tavro-cli lives inside the bundle, beside the application, so that it finds the same frameworks.
    install(TARGETS tavro BUNDLE DESTINATION .)
    install(TARGETS tavro-cli RUNTIME DESTINATION tavro.app/Contents/MacOS)
else()
    install(TARGETS tavro tavro-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if((WIN32 OR APPLE) AND NOT CMAKE_CROSSCOMPILING)
    # Copies Qt's libraries, plugins and translations next to the programs (windeployqt, macdeployqt).
    # Debian's Qt comes from the package's dependencies instead; the Windows build cross-compiled on
    # Debian is staged by scripts/windows/stage.sh. Qt 6.4 names the script's variable differently.
    if(Qt6_VERSION VERSION_GREATER_EQUAL 6.5)
        qt_generate_deploy_app_script(TARGET tavro OUTPUT_SCRIPT tavro_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
    else()
        qt_generate_deploy_app_script(TARGET tavro FILENAME_VARIABLE tavro_deploy_script NO_UNSUPPORTED_PLATFORM_ERROR)
    endif()
    install(SCRIPT ${tavro_deploy_script})
elseif(NOT WIN32 AND NOT APPLE)
    set(tavro_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
    install(FILES ${tavro_linux}/tavro.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/logo/tavro_logo.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME tavro.svg)
    # For software centres (AppStream).
    install(FILES ${tavro_linux}/app.tavro.Tavro.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    # What Debian expects beside the programs: the desktop program's manual page and the package's
    # changelog, compressed without a time stamp, and the copyright file (which names the icons'
    # licence, the Apache License 2.0 that Debian keeps in /usr/share/common-licenses).
    find_program(TAVRO_GZIP gzip REQUIRED)
    string(TIMESTAMP TAVRO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(tavro_docs ${PROJECT_BINARY_DIR}/packaging)
    configure_file(${tavro_linux}/changelog.in ${tavro_docs}/changelog @ONLY)
    add_custom_command(OUTPUT ${tavro_docs}/tavro.1.gz ${tavro_docs}/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${tavro_linux}/tavro.1 ${tavro_docs}/tavro.1
        COMMAND ${TAVRO_GZIP} -9nf ${tavro_docs}/tavro.1
        COMMAND ${TAVRO_GZIP} -9nkf ${tavro_docs}/changelog
        DEPENDS ${tavro_linux}/tavro.1 ${tavro_docs}/changelog
        VERBATIM)
    add_custom_target(tavro-package-docs ALL DEPENDS ${tavro_docs}/tavro.1.gz ${tavro_docs}/changelog.gz)
    # Building tavro (as the package test does) writes them too.
    add_dependencies(tavro tavro-package-docs)
    install(FILES ${tavro_docs}/tavro.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${tavro_docs}/changelog.gz ${tavro_linux}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavro)
    # lintian (run by the package test) finds no error and no warning in the package, so it carries no
    # overrides. One that must stay goes, with its reason, into packaging/linux/lintian-overrides,
    # installed as /usr/share/lintian/overrides/tavro. Left at the info level: the hardening flags
    # (bindnow, fortify), which Debian's own builds add through dpkg-buildflags.
endif()
if(WIN32 OR APPLE)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/LICENSE
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tavro RENAME LICENSE.icons)
endif()

set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VENDOR Tavro)
set(CPACK_PACKAGE_CONTACT "Tavro developers <developers@tavro.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Finds SorbexOS miners on the local network and updates their firmware")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tavro)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "tavro-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

if(APPLE)
    set(CPACK_GENERATOR "DragNDrop;ZIP")
    set(CPACK_DMG_VOLUME_NAME "Tavro ${PROJECT_VERSION}")
    set(CPACK_PACKAGE_ICON ${PROJECT_SOURCE_DIR}/packaging/macos/tavro.icns)
elseif(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    # CPack puts the summary above it as the synopsis line and indents the lines.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop application and a command-line front end (tavro-cli) that scan an
IPv4 range for miners running the SorbexOS firmware, show the fleet and
install firmware updates on the selected miners, a bounded number at a time.")
    # The libraries come from dpkg-shlibdeps; Qt's own translated texts and the SQLite driver of the
    # update history are loaded at run time, not linked, so they are named here.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6sql6-sqlite")
    # Without these the application still runs. A Secret Service for the miner password; nslookup for the tools page; xdg-open for a miner's
    # page and the download of a new version.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, qt6-wayland, bind9-dnsutils, xdg-utils")
endif()

include(CPack)
