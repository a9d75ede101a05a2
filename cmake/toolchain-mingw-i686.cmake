# Cross-compiles the program and its tests for 32-bit Windows, the program's native platform, with MinGW-w64.
# The tests run under 32-bit Wine (Debian's wine32:i386) through cmake/wine-emulator.sh, in a 32-bit prefix kept
# in the build directory.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VANTREL_MINGW_TRIPLET i686-w64-mingw32)

# The POSIX thread model gives the whole C++ thread library (std::thread, std::mutex); its runtime is linked
# in statically below like the rest.
find_program(CMAKE_C_COMPILER NAMES ${VANTREL_MINGW_TRIPLET}-gcc-posix ${VANTREL_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VANTREL_MINGW_TRIPLET}-g++-posix ${VANTREL_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VANTREL_MINGW_TRIPLET}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${VANTREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable carries its C and C++ runtimes (libgcc, libstdc++, winpthread), so it starts on a bare
# Windows or under Wine with no MinGW DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Test programs run under 32-bit Wine, in a 32-bit prefix kept in the build directory and created on first use.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh --win32 ${CMAKE_BINARY_DIR}/wineprefix)
endif()
