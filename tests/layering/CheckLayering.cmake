# The layering rules of the source tree, as a table: which files may not include what.
#   cmake -DSOURCE_DIR=<repository> -P CheckLayering.cmake
# Fails with every broken rule listed: file, line and the rule it breaks.

set(os_headers "#[ \t]*include[ \t]*<(unistd\\.h|fcntl\\.h|signal\\.h|poll\\.h|spawn\\.h|pwd\\.h|dlfcn\\.h|sys/|X11/|xcb/|systemd/|windows\\.h|tlhelp32\\.h|winsvc\\.h|psapi\\.h)")
set(qt_headers "#[ \t]*include[ \t]*<Q")
set(process_control "#[ \t]*include[ \t]*\"UnitProcesscontrol\\.h\"")
set(platform_if "#[ \t]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|Q_OS_)")

set(broken "")

# Files under `folder`, except the files and those under the folders listed in `excluded`,
# must have no line that matches `pattern`.
function(rule name folder excluded pattern)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(path IN LISTS files)
    foreach(out IN LISTS excluded)
      if(path MATCHES "^${SOURCE_DIR}/${out}(/|$)")
        set(path "")
      endif()
    endforeach()
    if(NOT path)
      continue()
    endif()
    file(READ "${path}" content)
    string(REPLACE ";" "," content "${content}")  # keep each line one list element
    string(REPLACE "\n" ";" lines "${content}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${pattern}")
        file(RELATIVE_PATH relative "${SOURCE_DIR}" "${path}")
        string(APPEND broken "  ${relative}:${number}: ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
  set(broken "${broken}" PARENT_SCOPE)
endfunction()

#    what                                     folder     left out                          forbidden
rule("no Qt in the core"                      src/core   ""                                "${qt_headers}")
rule("no Qt in the system guard"              guard      ""                                "${qt_headers}")
rule("no OS header in the shared core"        src/core   "src/core/linux;src/core/windows" "${os_headers}")
rule("no OS header in the windows"            src/gui    ""                                "${os_headers}")
rule("no OS header in the program entry"      app        ""                                "${os_headers}")
rule("no platform #if in the shared core"     src/core   "src/core/linux;src/core/windows" "${platform_if}")
rule("no platform #if in the windows"         src/gui    ""                                "${platform_if}")
rule("no platform #if in the program entry"   app        ""                                "${platform_if}")
# Process control is built on the ending path, the protected names and the backends:
# none of those reaches back up to it.
rule("nothing below process control includes it" src/core "src/core/UnitProcesscontrol.cpp;src/core/Blacklist.h" "${process_control}")

if(broken)
  message(FATAL_ERROR "Layering rules broken:\n${broken}")
endif()
message(STATUS "Layering rules kept")
