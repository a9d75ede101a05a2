# Real child processes under chosen names, for the process-table, end-to-end and benchmark tests; kept apart
# from the GoogleTest support library, so that the benchmarks build without the tests.
if(NOT TARGET vantrel_real_process)
    add_library(vantrel_real_process STATIC
        ${CMAKE_CURRENT_LIST_DIR}/RealProcess.h ${CMAKE_CURRENT_LIST_DIR}/RealProcess.cpp)
    target_link_libraries(vantrel_real_process PUBLIC vantrel_options)
endif()
