# tessaly_application: the start-up and restart shared by both shells.
if(TARGET tessaly_commands AND TARGET tessaly_store)
  add_library(tessaly_application STATIC ${CMAKE_CURRENT_LIST_DIR}/application.cpp)
  target_include_directories(tessaly_application PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tessaly_application PUBLIC tessaly_commands tessaly_cloud tessaly_ai tessaly_people tessaly_documents tessaly_store tessaly_secrets)
endif()
