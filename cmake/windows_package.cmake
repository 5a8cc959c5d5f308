# The Windows package: one portable folder with the executables, their icon and version resource and
# their runtime: Qt's DLLs and plugins, libcurl, and the compiler's runtime (QtKeychain's DLL too when
# built with MSVC; the MinGW build calls the Credential Manager itself). No config.ini is shipped: the program
# writes one beside tarvexa.exe on the first save, so the folder holds no defaults of ours.

# Gives target the icon, the application manifest and a version resource made from project()'s version.
function(tarvexa_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(TARVEXA_ICON_FILE "${PROJECT_SOURCE_DIR}/src/window/resources/tarvexa.ico")
  set(TARVEXA_FILE_DESCRIPTION "${description}")
  set(TARVEXA_EXE_NAME "${target}")
  set(TARVEXA_MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/src/window/resources/tarvexa.manifest"
                 "${TARVEXA_MANIFEST_FILE}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/src/window/resources/tarvexa.rc.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.rc" @ONLY)
  target_sources(${target} PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.rc")
endfunction()

# The runtime of a MinGW build, laid out as windeployqt would: windeployqt runs only on Windows, so the
# DLLs and the plugins Qt loads are named here.
function(tarvexa_install_mingw_runtime)
  install(IMPORTED_RUNTIME_ARTIFACTS Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network CURL::libcurl
          RUNTIME DESTINATION .)
  set(plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
  install(FILES "${plugins}/platforms/qwindows.dll" DESTINATION platforms)
  install(FILES "${plugins}/styles/qwindowsvistastyle.dll" DESTINATION styles)
  install(FILES "${plugins}/tls/qschannelbackend.dll" DESTINATION tls)
  install(FILES "${plugins}/imageformats/qico.dll" DESTINATION imageformats)
  # The compiler's runtime (posix threads): libstdc++, libgcc's unwinder and winpthreads.
  foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
      find_file(found_${dll} ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_CMAKE_FIND_ROOT_PATH REQUIRED)
      set(found "${found_${dll}}")
    endif()
    install(FILES "${found}" DESTINATION .)
  endforeach()
endfunction()

# Installs targets into the root of the install prefix; on Windows with their runtime beside them.
function(tarvexa_install_portable)
  install(TARGETS ${ARGN} RUNTIME DESTINATION .)
  if(NOT WIN32)
    return()
  endif()
  if(MINGW)
    tarvexa_install_mingw_runtime()
    return()
  endif()
  install(IMPORTED_RUNTIME_ARTIFACTS qt6keychain RUNTIME DESTINATION .)
  # libcurl (vcpkg's curl[schannel]) is a DLL there: it goes beside the programs.
  get_target_property(curl_type CURL::libcurl TYPE)
  if(curl_type STREQUAL "SHARED_LIBRARY")
    install(IMPORTED_RUNTIME_ARTIFACTS CURL::libcurl RUNTIME DESTINATION .)
  endif()
  get_target_property(qmake_location Qt6::qmake IMPORTED_LOCATION)
  get_filename_component(qt_bin_dir "${qmake_location}" DIRECTORY)
  find_program(WINDEPLOYQT_EXECUTABLE windeployqt HINTS "${qt_bin_dir}" REQUIRED)
  foreach(target IN LISTS ARGN)
    install(CODE "
      execute_process(
        COMMAND \"${WINDEPLOYQT_EXECUTABLE}\" --release --no-translations --no-compiler-runtime
                --dir \"\${CMAKE_INSTALL_PREFIX}\" \"\${CMAKE_INSTALL_PREFIX}/${target}.exe\"
        RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"windeployqt failed for ${target}.exe\")
      endif()")
  endforeach()
  # The Visual C++ runtime, so that the folder runs on a PC without the redistributable installed.
  set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
  include(InstallRequiredSystemLibraries)
endfunction()
