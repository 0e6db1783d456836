# The files of the win32 display backend, for its library and for the checks that compile
# it from another tree.
set(TAVIK_WIN32_DISPLAY_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/win32_display.cpp  # the display's start and end
  ${CMAKE_CURRENT_LIST_DIR}/win32_events.cpp   # the message loop and the hidden message window
  ${CMAKE_CURRENT_LIST_DIR}/win32_window.cpp   # windows and their window procedure
  ${CMAKE_CURRENT_LIST_DIR}/win32_monitor.cpp  # the work area and the screen's density
  ${CMAKE_CURRENT_LIST_DIR}/win32_input.cpp    # cursor, capture, foreground, hot keys, the edit line
  ${CMAKE_CURRENT_LIST_DIR}/win32_menu.cpp     # popup menus
  ${CMAKE_CURRENT_LIST_DIR}/win32_fonts.cpp)   # code page 932 text, fonts, drawing text
