# The layers of the program: each folder is a library that sees the headers of what it
# links and of nothing else. A folder's headers reach a target only through the folder's
# own include directory in the build tree, which holds nothing but a link to the folder:
# "<folder>/x.h" resolves exactly where the folder's library is linked, so an include
# across an edge the layers do not allow fails to build. There is no include path to the
# repository's root.
set(TAVIK_LAYER_INCLUDE ${CMAKE_BINARY_DIR}/layer_include)

# out: the include directory that shows folder's headers as "<folder>/...".
function(tavik_layer_include_dir folder out)
  set(dir ${TAVIK_LAYER_INCLUDE}/${folder})
  if(NOT IS_SYMLINK ${dir}/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# A folder's library: its sources (listed, relative to the folder) and the libraries of the
# layers it may include, which consumers see too.
function(tavik_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "SOURCES;LAYERS;LIBRARIES")
  add_library(${target} STATIC)
  list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  target_sources(${target} PRIVATE ${LAYER_SOURCES})
  tavik_layer_include_dir(${folder} dir)
  target_include_directories(${target} PUBLIC ${dir})
  target_link_libraries(${target} PUBLIC ${LAYER_LAYERS} PRIVATE ${LAYER_LIBRARIES})
endfunction()
