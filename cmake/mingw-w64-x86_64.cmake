# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so std::thread
# works). TARVEXA_WIN_SDK names the prefix scripts/windows/build-sdk.sh filled: Qt, libcurl, GoogleTest
# and nlohmann/json built for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{TARVEXA_WIN_SDK})
  set(TARVEXA_WIN_SDK "$ENV{TARVEXA_WIN_SDK}" CACHE PATH "Prefix of the Windows SDK")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TARVEXA_WIN_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
