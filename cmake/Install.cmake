# Install rules: `cmake --install build --prefix DIR [--strip]` lays out a tree that runs on its
# own, in the GNU install directories:
#   bin/                       Quorvix, QuorvixDemo and QuorvixUser, the programs an operator runs
#   libexec/quorvix/           the communication servers, which Quorvix starts through
#                              activation, and beside them links to the libraries they load
#                              at run time (each looks for its library beside itself)
#   lib/quorvix/               those libraries: libdorna32, libdornamux, libRY_IO, libtapi32
#   lib/systemd/system/        QuorvixService.service, the unit of a system-wide service
#   share/doc/quorvix/         install.md
# Registration records absolute paths of the installed programs, so the tree finds nothing in
# the source or build tree. The vendor libraries that some servers load (S5 H1, SAIA S-Bus,
# EPIS) are the plant's; sim/ holds only stand-ins for tests, which are not installed.
include(GNUInstallDirs)

set(QUORVIX_INSTALL_LIBEXEC ${CMAKE_INSTALL_LIBEXECDIR}/quorvix)
set(QUORVIX_INSTALL_LIB ${CMAKE_INSTALL_LIBDIR}/quorvix)
set(quorvix_programs Quorvix QuorvixDemo QuorvixUser)
set(quorvix_servers TarvoSiemens TarvoModbus TarvoWAGO TarvoBrask TarvoISYGLT TarvoSAIA
    TarvoVistrel TarvoEPIS TarvoDrovex RYSVR)
set(quorvix_libraries dorna32 dornamux RY_IO tapi32)

foreach(t ${quorvix_programs} ${quorvix_servers} ${quorvix_libraries})
    if(NOT TARGET ${t})
        message(FATAL_ERROR "install: the target ${t} is missing")
    endif()
endforeach()

install(TARGETS ${quorvix_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${quorvix_servers} RUNTIME DESTINATION ${QUORVIX_INSTALL_LIBEXEC})
install(TARGETS ${quorvix_libraries} LIBRARY DESTINATION ${QUORVIX_INSTALL_LIB} NAMELINK_SKIP)

# The links beside the servers, relative, so the tree can move as a whole.
file(RELATIVE_PATH quorvix_lib_from_libexec /p/${QUORVIX_INSTALL_LIBEXEC} /p/${QUORVIX_INSTALL_LIB})
foreach(lib ${quorvix_libraries})
    install(CODE "
        set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORVIX_INSTALL_LIBEXEC}\")
        file(MAKE_DIRECTORY \"\${dir}\")
        file(CREATE_LINK \"${quorvix_lib_from_libexec}/lib${lib}.so\" \"\${dir}/lib${lib}.so\" SYMBOLIC)
        message(STATUS \"Installing: \${dir}/lib${lib}.so -> ${quorvix_lib_from_libexec}/lib${lib}.so\")")
endforeach()

# The unit names the installed program, under the prefix given at install time.
install(CODE "
    set(QUORVIX_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Quorvix\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/QuorvixService.service.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/QuorvixService.service\"
                   @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/QuorvixService.service\")")

install(FILES ${PROJECT_SOURCE_DIR}/docs/install.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quorvix)
