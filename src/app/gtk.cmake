# The desktop application `tessaly` (build/src/app/tessaly): the GTK shell
# around the library's start-up and the command dispatcher.
if(TARGET tessaly_shell_gtk AND TARGET tessaly_commands AND TARGET tessaly_store)
  add_executable(tessaly ${CMAKE_CURRENT_LIST_DIR}/gtk/main.cpp)
  target_link_libraries(tessaly PRIVATE tessaly_shell_gtk tessaly_commands tessaly_store tessaly_secrets)
endif()
