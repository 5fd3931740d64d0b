# The Windows resources of VivuVE (version information and manifest). The resource
# script is generated from resources/VivuVE.rc.in so that the version numbers come
# from project(... VERSION ...) alone.
#
#   include(VivuVEWindowsResources)
#   vivuve_add_windows_resources(<target>)   # links them into an executable

set(VIVUVE_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources")
cmake_path(NORMAL_PATH VIVUVE_RESOURCE_DIR)

function(vivuve_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "CMAKE_RC_COMPILER (windres) is not set: use a MinGW toolchain file")
  endif()
  set(rc "${CMAKE_BINARY_DIR}/resources/VivuVE.rc")
  configure_file("${VIVUVE_RESOURCE_DIR}/VivuVE.rc.in" "${rc}" @ONLY)
  set(object "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.o")
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -i "${rc}" -o "${object}"
    DEPENDS "${rc}" "${VIVUVE_RESOURCE_DIR}/VivuVE.manifest" "${VIVUVE_RESOURCE_DIR}/VivuVE.ico"
    COMMENT "Compiling the Windows resources of ${target}"
    VERBATIM)
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE "${object}")
endfunction()
