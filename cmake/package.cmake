# The Debian package, built in the build directory with
#
#   cpack -G DEB
#
# into quorvel_<version>_<arch>.deb. It holds the files of its own install
# component, "deb", which a plain cmake --install leaves out:
#
#   /usr/bin/quorvel                          (stripped)
#   /usr/share/man/man1/quorvel.1.gz, /usr/share/man/man5/quorvel.cfg.5.gz
#   /usr/share/doc/quorvel/examples/*.cfg
#   /usr/share/doc/quorvel/copyright, changelog.gz
#   /usr/lib/systemd/system/quorvel.service, quorvel.timer   (not enabled)
#   /etc/quorvel/quorvel.cfg                  (a configuration file)
#
# The package version is the program's version text (QUORVEL_VERSION_TEXT)
# with a "~" before a beta or other suffix, so that 1.08b2 becomes 1.08~b2
# and sorts before 1.08. The newest entry of packaging/changelog must name
# that version; .ci/run checks it.
if(WIN32 OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()

string(REGEX REPLACE "^([0-9][0-9.]*)([A-Za-z].*)$" "\\1~\\2" QUORVEL_DEB_VERSION "${QUORVEL_VERSION_TEXT}")
set(QUORVEL_DEB_MAINTAINER "Quorvel maintainers <maintainers@users.noreply.c-seed-6fd3a2c1.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(QUORVEL_SYSTEMD_UNIT_DIR "usr/lib/systemd/system"
    CACHE STRING "Where the package puts the systemd units, relative to /")

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${_pkg_out})

# /etc/quorvel/quorvel.cfg is the Linux node example with a head that says
# what reads it.
set(_node_example ${PROJECT_SOURCE_DIR}/examples/configs/linux-node.cfg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_pkg_src}/quorvel.cfg.head ${_node_example})
file(READ ${_pkg_src}/quorvel.cfg.head _cfg_head)
file(READ ${_node_example} _cfg_body)
string(REPLACE "/etc/ftn/quorvel.cfg" "/etc/quorvel/quorvel.cfg" _cfg_body "${_cfg_body}")
file(CONFIGURE OUTPUT ${_pkg_out}/quorvel.cfg CONTENT "${_cfg_head}${_cfg_body}" @ONLY)

# Manual pages and the changelog are compressed as Debian has them:
# gzip -9, without the name and time stamp of the file.
set(_pkg_gz)
foreach(_src man/quorvel.1 man/quorvel.cfg.5 packaging/changelog)
  get_filename_component(_name ${_src} NAME)
  add_custom_command(OUTPUT ${_pkg_out}/${_name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${_src} ${_pkg_out}/${_name}
    COMMAND gzip -9nf ${_pkg_out}/${_name}
    DEPENDS ${PROJECT_SOURCE_DIR}/${_src}
    COMMENT "Compressing ${_src} for the Debian package"
    VERBATIM)
  list(APPEND _pkg_gz ${_pkg_out}/${_name}.gz)
endforeach()
add_custom_target(quorvel_package_files ALL DEPENDS ${_pkg_gz})

install(TARGETS quorvel RUNTIME DESTINATION usr/bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg_out}/quorvel.1.gz DESTINATION usr/share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg_out}/quorvel.cfg.5.gz DESTINATION usr/share/man/man5 COMPONENT deb EXCLUDE_FROM_ALL)
file(GLOB _pkg_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/configs/*.cfg)
install(FILES ${_pkg_examples} DESTINATION usr/share/doc/quorvel/examples COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg_src}/copyright ${_pkg_out}/changelog.gz
  DESTINATION usr/share/doc/quorvel COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg_src}/quorvel.service ${_pkg_src}/quorvel.timer
  DESTINATION ${QUORVEL_SYSTEMD_UNIT_DIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${_pkg_out}/quorvel.cfg DESTINATION etc/quorvel COMPONENT deb EXCLUDE_FROM_ALL)

# Every path above is relative to /; the package is made from the deb
# component alone.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${QUORVEL_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_DEB_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "FidoNet netmail sorter for JAM, Squish and *.MSG areas")
# CPack puts the summary first and indents the rest as Debian wants it.
set(CPACK_PACKAGE_DESCRIPTION "Quorvel is an unattended netmail sorter for FidoNet-style systems, run
from cron, from a systemd timer or right after the tosser. It reads a
plain-text configuration, scans one or more netmail areas, and picks
messages by rules on the recipient's or the sender's name or address, or
by FILTER expressions over names, subject, addresses, text, control lines
and attributes. Each picked message is copied or moved into the area its
rule names, or killed. Areas may be JAM, Squish or *.MSG message bases,
and messages copy between any two of them. Quorvel remembers how far it
got in every area, so that the next run looks only at new mail, and logs
each message it moves. A dry run shows what a run would do and writes
nothing, --check lists the configuration lines a run would not
understand, and --list and --show look into any area.

The package installs quorvel.service and quorvel.timer (every 15
minutes) for /etc/quorvel/quorvel.cfg; neither is enabled.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is what dpkg-shlibdeps (dpkg-dev) finds the program needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${_pkg_src}/conffiles ${_pkg_src}/postinst ${_pkg_src}/prerm ${_pkg_src}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
