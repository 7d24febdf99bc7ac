# The Debian package, made by CPack from what `cmake --install` installs:
#   cmake -S . -B build-deb -DCMAKE_INSTALL_PREFIX=/usr && cmake --build build-deb && cpack -G DEB --config build-deb/CPackConfig.cmake
# scripts/package.sh does exactly this, with Debian's hardening flags, and checks
# the result with lintian.

# The address is a placeholder of the reserved .invalid domain until the
# project has one of its own; set it when building a package to hand out.
set(SORVANTO_PACKAGE_MAINTAINER "Sorvanto developers <sorvanto@sorvanto.invalid>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # The user service and the manual page name installed paths, which a package
  # must find under /usr.
  message(STATUS "The Debian package wants -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh sets it); now ${CMAKE_INSTALL_PREFIX}")
endif()

# What Debian asks of every package beside the program: the copyright file and
# the changelog, compressed (a native package's is changelog.gz).
string(TIMESTAMP SORVANTO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/data/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
find_program(GZIP gzip)
if(GZIP)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${GZIP} -9nf --keep changelog
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/debian
    VERBATIM)
  add_custom_target(sorvanto_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvanto)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvanto)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvanto)
set(CPACK_PACKAGE_VENDOR Kelmor)
set(CPACK_PACKAGE_VERSION ${SORVANTO_VERSION_TEXT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_CONTACT ${SORVANTO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SORVANTO_PACKAGE_MAINTAINER})
# sorvanto_VERSION_ARCH.deb, as Debian names its packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time libraries come from the program itself, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "files incoming music by its tags and names")
# CPack puts the summary above this, as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sorvanto watches an incoming folder. Every MP3, Ogg Vorbis and WMA file that
arrives there is analysed, judged against the user's quality limits, renamed
by a template and moved into the processed folder, and its tags are repaired
where the recognised names differ. Bad files are set aside, never deleted.
.
It runs as a small desktop window with a notification-area icon, optionally
started with the desktop session, or headless as a command or a systemd user
service. The package holds the program, its manual page, the default clean-up
lists, the desktop entry and icons, the user service and the bash completion.")

include(CPack)
