# Builds from clean clones on one machine (the test command, tools/ci-soak.sh)
# compile the same sources again and again: through ccache, a run of the whole
# test command compiles once while its cache is cold. Paths under the checkout
# are hashed relative to it, so that clones in other folders share the cache.
option(KESTRIVO_CCACHE "Compile through ccache when it is installed" ON)
find_program(KESTRIVO_CCACHE_PROGRAM ccache)
if(KESTRIVO_CCACHE AND KESTRIVO_CCACHE_PROGRAM)
  get_filename_component(kestrivo_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(kestrivo_ccache ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${kestrivo_checkout} CCACHE_NOHASHDIR=true
                      ${KESTRIVO_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${kestrivo_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${kestrivo_ccache})
endif()
