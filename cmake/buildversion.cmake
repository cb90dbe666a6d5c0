# Writes the program's version text into OUTPUT: VERSION, followed by the
# output of `git describe` when SOURCE is a Git checkout. Run at every build;
# the file is rewritten only when the text changed, so nothing is rebuilt
# needlessly.
set(text "${VERSION}")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} describe --tags --always --dirty
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND described)
    set(text "${text} (${described})")
  endif()
endif()
set(content "// Generated at build time from the project version and the checkout.\n#include \"shell/process/buildversion.h\"\n\nconst char* const buildversion = \"${text}\";\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
