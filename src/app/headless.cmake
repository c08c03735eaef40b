# The headless application `tessaly-headless` (build/src/app/tessaly-headless):
# the same start-up and dispatcher as the desktop, answering JSON lines on
# standard input.
if(TARGET tessaly_shell_headless AND TARGET tessaly_application)
  add_executable(tessaly-headless ${CMAKE_CURRENT_LIST_DIR}/headless_main.cpp)
  target_link_libraries(tessaly-headless PRIVATE tessaly_application tessaly_shell_headless)
endif()
