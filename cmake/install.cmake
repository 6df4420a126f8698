# `cmake --install` (make install PREFIX=...): the program with what it reads at run time, a
# launcher the desktop's menu shows, and its icon. The program finds its resources beside its
# real path, so it lives in lib/wobbin and bin/wobbin links to it.
set(WOBBIN_APP_DIR lib/wobbin)
install(CODE [[
  # The launcher's command is the quoted path; characters it would have to escape are refused.
  set(exe "${CMAKE_INSTALL_PREFIX}/bin/wobbin")
  if(exe MATCHES "[\"`$%\\\n]")
    message(FATAL_ERROR "The install prefix may not hold \" ` $ % \\ or a line break: ${CMAKE_INSTALL_PREFIX}")
  endif()
]])
install(TARGETS wobbin RUNTIME DESTINATION ${WOBBIN_APP_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/providers DESTINATION ${WOBBIN_APP_DIR}/resources)
install(FILES ${WOBBIN_ICON_PNG} DESTINATION share/icons/hicolor/512x512/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/wobbin.desktop.in DESTINATION share/applications RENAME wobbin.desktop)
# The link and the launcher's command name the prefix given at install time, which may differ
# from the configured one.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  file(REMOVE "${root}/bin/wobbin")
  file(CREATE_LINK "../lib/wobbin/wobbin" "${root}/bin/wobbin" SYMBOLIC)
  set(entry "${root}/share/applications/wobbin.desktop")
  file(READ "${entry}" text)
  string(REPLACE "@EXEC@" "\"${CMAKE_INSTALL_PREFIX}/bin/wobbin\"" text "${text}")
  file(WRITE "${entry}" "${text}")
  message(STATUS "Installed: ${root}/bin/wobbin")
]])
