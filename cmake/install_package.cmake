# Install rules and the Debian package.
#
#   cmake --install BUILD [--prefix PREFIX]     (DESTDIR=... for a staging root)
#   cpack --config BUILD/CPackConfig.cmake      (korvath-server_VERSION_ARCH.deb)
#
# Programs (server, master server, client, bots, tools) go to PREFIX/bin, the
# documentation to PREFIX/share/doc/korvath-server, the demo game tree to
# PREFIX/share/korvath-server/game, the template unit to PREFIX/lib/systemd/system
# and the user's sysusers.d file to PREFIX/lib/sysusers.d.
# The unit names the installed server, so the package is configured with the
# prefix it installs to (the Makefile's "package" uses /usr).
include(GNUInstallDirs)

set(KORVATH_PACKAGE korvath-server)
set(KORVATH_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KORVATH_PACKAGE})
set(KORVATH_DEMO_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/${KORVATH_PACKAGE}/game)
set(KORVATH_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd unit is installed, under the prefix unless absolute")
set(KORVATH_SYSUSERS_DIR lib/sysusers.d CACHE STRING
    "Where the sysusers.d file is installed, under the prefix unless absolute")

function(korvath_full_path out dir)
  if(IS_ABSOLUTE ${dir})
    set(${out} ${dir} PARENT_SCOPE)
  else()
    set(${out} ${CMAKE_INSTALL_PREFIX}/${dir} PARENT_SCOPE)
  endif()
endfunction()

set(KORVATH_PROGRAMS korvath-server korvath-master korvath-client korvath-bots korvath-keygen korvath-mapc
                     korvath-asm korvath-disasm korvath-lossproxy)
foreach(program ${KORVATH_PROGRAMS})
  if(NOT TARGET ${program})
    message(FATAL_ERROR "install: the program ${program} is not built")
  endif()
endforeach()
install(TARGETS ${KORVATH_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES README.md BENCHMARKS.md RELIABILITY.md DESTINATION ${KORVATH_DOC_DIR})
install(FILES tools/README.md DESTINATION ${KORVATH_DOC_DIR} RENAME README.tools.md)
install(FILES dist/korvath-server.logrotate DESTINATION ${KORVATH_DOC_DIR}/examples
        RENAME logrotate)

# The demo content that the build compiles (target demo), as a game tree to
# copy; only its three files, never what a served game/ holds besides (logs, keys).
install(FILES ${KORVATH_DEMO_DIR}/mp/maps/start.bsp DESTINATION ${KORVATH_DEMO_INSTALL_DIR}/mp/maps)
install(FILES ${KORVATH_DEMO_DIR}/mp/mpprogs.dat ${KORVATH_DEMO_DIR}/mp/server.cfg
        DESTINATION ${KORVATH_DEMO_INSTALL_DIR}/mp)

korvath_full_path(unit_dir ${KORVATH_SYSTEMD_UNIT_DIR})
korvath_full_path(sysusers_dir ${KORVATH_SYSUSERS_DIR})
set(KORVATH_SERVER_INSTALLED ${CMAKE_INSTALL_FULL_BINDIR}/korvath-server)
set(KORVATH_DOC_INSTALLED ${CMAKE_INSTALL_PREFIX}/${KORVATH_DOC_DIR})
set(KORVATH_DEMO_INSTALLED ${CMAKE_INSTALL_PREFIX}/${KORVATH_DEMO_INSTALL_DIR})
set(KORVATH_SYSUSERS_INSTALLED ${sysusers_dir}/${KORVATH_PACKAGE}.conf)
configure_file(dist/korvath-server@.service.in ${CMAKE_BINARY_DIR}/dist/korvath-server@.service @ONLY)
configure_file(dist/debian/postinst.in ${CMAKE_BINARY_DIR}/dist/debian/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
install(FILES ${CMAKE_BINARY_DIR}/dist/korvath-server@.service DESTINATION ${unit_dir})
install(FILES dist/korvath-server.sysusers DESTINATION ${sysusers_dir}
        RENAME ${KORVATH_PACKAGE}.conf)

# The package's version is the server's own (src/common/version.h).
file(STRINGS ${CMAKE_SOURCE_DIR}/src/common/version.h version_line
     REGEX "SERVER_VERSION = [0-9]+\\.[0-9]+f")
string(REGEX REPLACE ".*= ([0-9]+\\.[0-9]+)f.*" "\\1" KORVATH_VERSION "${version_line}")
if(NOT KORVATH_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "package: no SERVER_VERSION in src/common/version.h")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KORVATH_PACKAGE})
set(CPACK_PACKAGE_VERSION ${KORVATH_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Korvath dedicated server (Velloran distribution)")
set(CPACK_PACKAGE_DESCRIPTION
    "The dedicated server of the multiplayer action game Korvath: it loads a level and a\n"
    "bytecode game program, simulates the world in frames and keeps up to 32 players and\n"
    "spectators in step over one UDP port. With the master server, the project's client,\n"
    "bots, key material tool, level compiler, program assembler and disassembler, loss\n"
    "proxy, a demo game tree and a systemd template unit (one instance per port).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Korvath server operators" CACHE STRING
    "The package's Maintainer field (a name and address of your own)")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The shared libraries the programs link (libgcrypt, libsystemd, the C++
# runtime) are read from the binaries; the user is made by systemd-sysusers,
# or by adduser where systemd is absent.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/dist/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/dist/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
