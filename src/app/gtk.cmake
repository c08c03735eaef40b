# The desktop application `tessaly` (build/src/app/tessaly): the GTK shell
# around the shared start-up and the command dispatcher.
if(TARGET tessaly_shell_gtk AND TARGET tessaly_application)
  add_executable(tessaly ${CMAKE_CURRENT_LIST_DIR}/gtk/main.cpp)
  target_link_libraries(tessaly PRIVATE tessaly_application tessaly_shell_gtk)
endif()
