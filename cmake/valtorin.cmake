# Helpers shared by the subsystem folders.

# valtorin_library(NAME SOURCES...): one subsystem's static library; every
# subsystem sees the others' headers from src/.
function(valtorin_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC valtorin_warnings)
endfunction()
