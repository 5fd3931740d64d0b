# The message table of VivuVE's event log records (src/core/windows/EventMessages.mc),
# compiled with windmc and windres and linked into an executable, so that the program can
# be named as the EventMessageFile of its event source.
#
#   include(VivuVEEventMessages)
#   vivuve_add_event_messages(<target>)
#
# windmc is CMAKE_MC_COMPILER when given, else the windmc beside the toolchain's windres.

set(VIVUVE_EVENT_MESSAGES "${CMAKE_CURRENT_LIST_DIR}/../src/core/windows/EventMessages.mc")
cmake_path(NORMAL_PATH VIVUVE_EVENT_MESSAGES)

function(vivuve_add_event_messages target)
  if(NOT WIN32)
    return()
  endif()
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "CMAKE_RC_COMPILER (windres) is not set: use a MinGW toolchain file")
  endif()
  if(NOT CMAKE_MC_COMPILER)
    get_filename_component(rc_dir "${CMAKE_RC_COMPILER}" DIRECTORY)
    get_filename_component(rc_name "${CMAKE_RC_COMPILER}" NAME)
    string(REGEX REPLACE "windres" "windmc" mc_name "${rc_name}")
    find_program(CMAKE_MC_COMPILER NAMES "${mc_name}" HINTS "${rc_dir}" REQUIRED)
  endif()
  # A folder per target: the .rc names the .bin beside it by its fixed name.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_event_messages")
  set(object "${dir}/EventMessages.o")
  add_custom_command(
    OUTPUT "${object}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${CMAKE_MC_COMPILER}" -U -h "${dir}" -r "${dir}" "${VIVUVE_EVENT_MESSAGES}"
    COMMAND "${CMAKE_RC_COMPILER}" -O coff -I "${dir}" -i "${dir}/EventMessages.rc" -o "${object}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    DEPENDS "${VIVUVE_EVENT_MESSAGES}"
    COMMENT "Compiling the event log messages of ${target}"
    VERBATIM)
  set_source_files_properties("${object}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE "${object}")
endfunction()
