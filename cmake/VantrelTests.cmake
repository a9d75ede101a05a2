# Registers one test executable per component.
#
#   vantrel_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] LABELS <labels...>
#                    [QT] [XSERVER] [TIMEOUT <seconds>])
#
# QT      a Qt Test executable (no gtest_main); runs with QT_QPA_PLATFORM=offscreen unless XSERVER is given.
# XSERVER runs against the private X server of the `xserver` fixture, with DISPLAY set by the wrapper; such
#         tests hold the `display` lock, since they change the display's mode.
function(vantrel_add_test)
    cmake_parse_arguments(T "QT;XSERVER" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} vantrel_options)
    if(NOT T_QT)
        target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
    endif()

    set(command)
    if(T_XSERVER)
        list(APPEND command ${VANTREL_WITH_XSERVER} ${VANTREL_XSERVER_DIR})
    endif()
    if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND command ${CMAKE_CROSSCOMPILING_EMULATOR})
    endif()
    list(APPEND command $<TARGET_FILE:${T_NAME}>)

    add_test(NAME ${T_NAME} COMMAND ${command} WORKING_DIRECTORY $<TARGET_FILE_DIR:${T_NAME}>)
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
    if(T_XSERVER)
        set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED xserver RESOURCE_LOCK display)
    elseif(T_QT)
        set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
endfunction()
