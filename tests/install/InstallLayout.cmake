# Installs the build in BUILD_DIR into PREFIX and checks the files the
# desktop needs (APP_ID names them).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/nubo
  share/applications/${APP_ID}.desktop
  share/icons/hicolor/scalable/apps/${APP_ID}.svg
  share/gnome-shell/search-providers/${APP_ID}.search-provider.ini
  share/dbus-1/services/${APP_ID}.SearchProvider.service
  share/polkit-1/actions/${APP_ID}.policy)
foreach(file ${expected})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PREFIX}/bin OR IS_DIRECTORY ${PREFIX}/bin/nubo)
  message(FATAL_ERROR "bin/nubo is no program")
endif()

# Starting at login is the user's choice: no autostart entry anywhere.
file(GLOB_RECURSE autostart RELATIVE ${PREFIX} ${PREFIX}/*autostart*)
if(autostart)
  message(FATAL_ERROR "an autostart entry is installed: ${autostart}")
endif()

# What each file says.
function(expect_line file regex)
  file(STRINGS ${PREFIX}/${file} lines REGEX "${regex}")
  if(NOT lines)
    message(FATAL_ERROR "${file} has no line matching ${regex}")
  endif()
endfunction()
string(REPLACE "." "\\." id ${APP_ID})
expect_line(share/applications/${APP_ID}.desktop "^Exec=.*/bin/nubo$")
expect_line(share/applications/${APP_ID}.desktop "^Icon=${id}$")
expect_line(share/applications/${APP_ID}.desktop "^Type=Application$")
expect_line(share/gnome-shell/search-providers/${APP_ID}.search-provider.ini "^DesktopId=${id}\\.desktop$")
expect_line(share/gnome-shell/search-providers/${APP_ID}.search-provider.ini "^BusName=${id}\\.SearchProvider$")
string(REPLACE "." "/" path ${APP_ID})
expect_line(share/gnome-shell/search-providers/${APP_ID}.search-provider.ini "^ObjectPath=/${path}/SearchProvider$")
expect_line(share/dbus-1/services/${APP_ID}.SearchProvider.service "^Name=${id}\\.SearchProvider$")
expect_line(share/dbus-1/services/${APP_ID}.SearchProvider.service "^Exec=.*/bin/nubo --search-provider$")
expect_line(share/icons/hicolor/scalable/apps/${APP_ID}.svg "<svg")
message(STATUS "installed: ${expected}")
