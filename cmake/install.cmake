# Installation rules: the program on the PATH as sumbria, its assets under the
# data folder, which the program finds from where it is installed, the manual
# page, the program's bash completion, the telnet service's units, and the
# examples for serving the show from several hosts behind HAProxy.
#
# Every rule belongs to the "sumbria" component, so the install test can
# install with `--component sumbria` and keep its manifest apart from the one
# a real `make install` leaves in the build folder.
#
# The prefix may still change at install time (`cmake --install --prefix`),
# so nothing installed depends on CMAKE_INSTALL_PREFIX as configured: the
# program finds its data folder from where it is, and the manual page is
# filled in with the prefix of the install that writes it.
include(GNUInstallDirs)

set(SUMBRIA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/sumbria)
set(SUMBRIA_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man6)
set(SUMBRIA_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# The telnet service's units, where systemd looks for a package's; Debian's
# package puts them in /lib/systemd/system.
set(SUMBRIA_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the telnet service's systemd units are installed (relative: under the prefix)")
# The music module, the program's own and no one else's.
set(SUMBRIA_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/sumbria)
# Examples an administrator copies and fills in, where Debian keeps a
# package's examples.
set(SUMBRIA_EXAMPLES_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/sumbria/examples)
set(SUMBRIA_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${SUMBRIA_DATA_DIR} ${SUMBRIA_MAN_DIR}
    ${SUMBRIA_COMPLETION_DIR} ${SUMBRIA_SYSTEMD_UNIT_DIR} ${SUMBRIA_MODULE_DIR}
    ${SUMBRIA_EXAMPLES_DIR})

# Before anything is copied, note DESTDIR and each folder that this install is
# about to make, so that tools/uninstall finds the files again and removes
# those folders and no others. Folders that an earlier install from this
# build made, and that are still there, still count.
install(CODE "set(sumbria_install_dirs [[${SUMBRIA_INSTALL_DIRS}]])
              set(sumbria_build_dir [[${CMAKE_BINARY_DIR}]])" COMPONENT sumbria)
install(CODE [[
  if(CMAKE_INSTALL_COMPONENT)
    set(record "${sumbria_build_dir}/install_folders_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(record "${sumbria_build_dir}/install_folders.txt")
  endif()
  set(made)
  if(EXISTS "${record}")
    file(STRINGS "${record}" earlier)
    foreach(dir IN LISTS earlier)
      if(NOT dir MATCHES "^DESTDIR=" AND IS_DIRECTORY "${dir}")
        list(APPEND made "${dir}")
      endif()
    endforeach()
  endif()
  foreach(dir IN LISTS sumbria_install_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(dir "$ENV{DESTDIR}${dir}")
    while(NOT IS_DIRECTORY "${dir}")
      list(APPEND made "${dir}")
      get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made "\n" text)
  # The manifest's paths leave DESTDIR out; these folders keep it in.
  file(WRITE "${record}" "DESTDIR=$ENV{DESTDIR}\n${text}\n")
]] COMPONENT sumbria)

# Installed under the name that ps, top and pgrep show. The program built
# here is called intro and reads its assets where it is run; installed, it
# finds them in the data folder.
install(PROGRAMS $<TARGET_FILE:intro> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME sumbria
        COMPONENT sumbria)
file(GLOB SUMBRIA_ASSET_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*)
install(FILES ${SUMBRIA_ASSET_FILES} DESTINATION ${SUMBRIA_DATA_DIR} COMPONENT sumbria)

# Tells target, as the compile definition name, the program's way from its
# own folder to an installed folder dir: relative, so that the installed tree
# can be staged or moved whole, unless either is absolute.
function(sumbria_way_from_program target name dir)
  if(IS_ABSOLUTE "${dir}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(way "${dir}")
  else()
    file(RELATIVE_PATH way /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${dir})
  endif()
  target_compile_definitions(${target} PRIVATE ${name}="${way}")
endfunction()

sumbria_way_from_program(sumbria_intro SUMBRIA_DATA_FROM_PROGRAM ${SUMBRIA_DATA_DIR})

# The music module, and the program's way to it.
install(TARGETS sumbria_music_module LIBRARY DESTINATION ${SUMBRIA_MODULE_DIR} COMPONENT sumbria)
sumbria_way_from_program(sumbria_soundtrack SUMBRIA_MUSIC_FROM_PROGRAM ${SUMBRIA_MODULE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/dist/sumbria.bash-completion DESTINATION
        ${SUMBRIA_COMPLETION_DIR} RENAME sumbria COMPONENT sumbria)

# The manual page names the installed files, so it is filled in at install
# time, when the prefix is final.
install(CODE "set(sumbria_man_source [[${PROJECT_SOURCE_DIR}/dist/sumbria.6.in]])
              set(sumbria_man_page [[${CMAKE_CURRENT_BINARY_DIR}/dist/sumbria.6]])
              set(SUMBRIA_VERSION [[${PROJECT_VERSION}]])
              set(sumbria_dirs [[${CMAKE_INSTALL_BINDIR};${SUMBRIA_DATA_DIR};${SUMBRIA_MAN_DIR}]])"
        COMPONENT sumbria)
install(CODE [[
  set(full)
  foreach(dir IN LISTS sumbria_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    list(APPEND full "${dir}")
  endforeach()
  list(GET full 0 SUMBRIA_BIN_DIR)
  list(GET full 1 SUMBRIA_DATA_DIR)
  list(GET full 2 man_dir)
  configure_file("${sumbria_man_source}" "${sumbria_man_page}" @ONLY)
  file(INSTALL DESTINATION "${man_dir}" TYPE FILE FILES "${sumbria_man_page}")
]] COMPONENT sumbria)

# The telnet service runs the installed program, so it too is filled in at
# install time. Neither unit is enabled: a port is opened only when asked.
install(FILES ${PROJECT_SOURCE_DIR}/dist/sumbria-telnet.socket
        DESTINATION ${SUMBRIA_SYSTEMD_UNIT_DIR} COMPONENT sumbria)
install(CODE "set(sumbria_service_source [[${PROJECT_SOURCE_DIR}/dist/sumbria-telnet@.service.in]])
              set(sumbria_service [[${CMAKE_CURRENT_BINARY_DIR}/dist/sumbria-telnet@.service]])
              set(sumbria_unit_dir [[${SUMBRIA_SYSTEMD_UNIT_DIR}]])
              set(sumbria_bin_dir [[${CMAKE_INSTALL_BINDIR}]])"
        COMPONENT sumbria)
install(CODE [[
  foreach(dir sumbria_unit_dir sumbria_bin_dir)
    if(NOT IS_ABSOLUTE "${${dir}}")
      set(${dir} "${CMAKE_INSTALL_PREFIX}/${${dir}}")
    endif()
  endforeach()
  set(SUMBRIA_BIN_DIR "${sumbria_bin_dir}")
  configure_file("${sumbria_service_source}" "${sumbria_service}" @ONLY)
  file(INSTALL DESTINATION "${sumbria_unit_dir}" TYPE FILE FILES "${sumbria_service}")
]] COMPONENT sumbria)

# Several hosts behind HAProxy: the balancer's configuration, and the
# socket settings of a host that only the balancer reaches.
install(FILES ${PROJECT_SOURCE_DIR}/dist/haproxy/sumbria-telnet.cfg
              ${PROJECT_SOURCE_DIR}/dist/haproxy/sumbria-telnet-backend.conf
        DESTINATION ${SUMBRIA_EXAMPLES_DIR} COMPONENT sumbria)
