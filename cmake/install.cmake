# Installation: the program, its two manual pages and the annotated example
# configurations, in the usual places below CMAKE_INSTALL_PREFIX (DESTDIR is
# honoured by cmake --install and make install as always).
#
#   bin/quorvel
#   share/man/man1/quorvel.1
#   share/man/man5/quorvel.cfg.5
#   share/doc/quorvel/examples/*.cfg
include(GNUInstallDirs)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/quorvel.cfg.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

file(GLOB QUORVEL_EXAMPLE_CONFIGS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/configs/*.cfg)
install(FILES ${QUORVEL_EXAMPLE_CONFIGS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
