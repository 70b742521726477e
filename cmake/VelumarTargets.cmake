# Helpers that turn the folder layout into targets. Source lists are globbed so
# that a new file in a subsystem folder needs no edit of a shared list.

# velumar_subsystem(NAME): static library velumar_NAME from NAME/**/*.cpp.
function(velumar_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  # The desktop's GTK and X11 code is a library of its own (velumar_desktop),
  # linked only into the programs that show real windows.
  list(FILTER srcs EXCLUDE REGEX ".*/platform/linux/(gtk|x11)_[^/]*\\.cpp$")
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(velumar_${name} STATIC ${srcs})
  target_include_directories(velumar_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  velumar_warnings(velumar_${name})
endfunction()

# velumar_tool(NAME DIR LIBS...): an executable from DIR/*.cpp.
function(velumar_tool name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN})
  velumar_warnings(${name})
endfunction()
