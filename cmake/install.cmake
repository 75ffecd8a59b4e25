# Installation rules: the program in a folder of its own, its assets under the
# data folder, a launcher on the PATH that runs the program with that folder
# as its data, the manual page, and the launcher's bash completion.
#
# Every rule belongs to the "sumbria" component, so the install test can
# install with `--component sumbria` and keep its manifest apart from the one
# a real `make install` leaves in the build folder.
#
# The prefix may still change at install time (`cmake --install --prefix`),
# so nothing installed depends on CMAKE_INSTALL_PREFIX as configured: the
# launcher finds its folders from where it is, and the manual page is filled
# in with the prefix of the install that writes it.
include(GNUInstallDirs)

set(SUMBRIA_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/sumbria)
set(SUMBRIA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/sumbria)
set(SUMBRIA_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man6)
set(SUMBRIA_COMPLETION_DIR ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
set(SUMBRIA_INSTALL_DIRS ${CMAKE_INSTALL_BINDIR} ${SUMBRIA_PROGRAM_DIR} ${SUMBRIA_DATA_DIR}
    ${SUMBRIA_MAN_DIR} ${SUMBRIA_COMPLETION_DIR})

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

install(TARGETS intro RUNTIME DESTINATION ${SUMBRIA_PROGRAM_DIR} COMPONENT sumbria)
file(GLOB SUMBRIA_ASSET_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/*)
install(FILES ${SUMBRIA_ASSET_FILES} DESTINATION ${SUMBRIA_DATA_DIR} COMPONENT sumbria)

# The launcher's way from its own folder to the program's and the assets'.
foreach(name PROGRAM DATA)
  if(IS_ABSOLUTE "${SUMBRIA_${name}_DIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(SUMBRIA_LAUNCHER_${name}_DIR "${SUMBRIA_${name}_DIR}")
  else()
    file(RELATIVE_PATH relative /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${SUMBRIA_${name}_DIR})
    set(SUMBRIA_LAUNCHER_${name}_DIR "$here/${relative}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/dist/sumbria.in ${CMAKE_CURRENT_BINARY_DIR}/dist/sumbria
               @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/dist/sumbria DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT sumbria)
install(FILES ${PROJECT_SOURCE_DIR}/dist/sumbria.bash-completion DESTINATION
        ${SUMBRIA_COMPLETION_DIR} RENAME sumbria COMPONENT sumbria)

# The manual page names the installed files, so it is filled in at install
# time, when the prefix is final.
install(CODE "set(sumbria_man_source [[${PROJECT_SOURCE_DIR}/dist/sumbria.6.in]])
              set(sumbria_man_page [[${CMAKE_CURRENT_BINARY_DIR}/dist/sumbria.6]])
              set(SUMBRIA_VERSION [[${PROJECT_VERSION}]])
              set(sumbria_dirs [[${SUMBRIA_PROGRAM_DIR};${SUMBRIA_DATA_DIR};${SUMBRIA_MAN_DIR}]])"
        COMPONENT sumbria)
install(CODE [[
  set(full)
  foreach(dir IN LISTS sumbria_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
      set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    list(APPEND full "${dir}")
  endforeach()
  list(GET full 0 SUMBRIA_PROGRAM_DIR)
  list(GET full 1 SUMBRIA_DATA_DIR)
  list(GET full 2 man_dir)
  configure_file("${sumbria_man_source}" "${sumbria_man_page}" @ONLY)
  file(INSTALL DESTINATION "${man_dir}" TYPE FILE FILES "${sumbria_man_page}")
]] COMPONENT sumbria)
