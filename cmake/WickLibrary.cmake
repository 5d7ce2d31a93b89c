# Each library is every .cpp of its folder's rooms (subfolders by domain), so adding a component
# means adding its two files to a room and nothing else; CONFIGURE_DEPENDS makes the next build
# pick them up.
if(WICK_SHARED_LIBRARIES)
  set(WICK_LIBRARY_KIND SHARED)
else()
  set(WICK_LIBRARY_KIND STATIC)
endif()

function(wick_library name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT sources)
    # A library without components yet still has to exist for its dependants to link.
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no components yet.\n")
    set(sources "${stub}")
  endif()
  add_library(${name} ${WICK_LIBRARY_KIND} ${sources} ${headers})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  wick_moc_only_if_needed(${name} ${sources} ${headers})
endfunction()

# moc runs for a target only when one of its files declares a QObject or gadget: the scan and the
# compiled moc unit cost every test program several seconds for nothing otherwise.
function(wick_moc_only_if_needed target)
  foreach(file IN LISTS ARGN)
    if(EXISTS "${file}")
      file(STRINGS "${file}" declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
      if(declares)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
