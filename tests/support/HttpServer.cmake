# The HTTP server of the update-check tests (Qt Network), kept apart from the GoogleTest support library.
if(NOT TARGET vantrel_http_server)
    add_library(vantrel_http_server STATIC ${CMAKE_CURRENT_LIST_DIR}/HttpServer.h
                                           ${CMAKE_CURRENT_LIST_DIR}/HttpServer.cpp)
    target_link_libraries(vantrel_http_server PUBLIC Qt6::Core Qt6::Network vantrel_options)
endif()
