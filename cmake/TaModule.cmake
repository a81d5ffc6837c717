# ta_add_module(<target> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#
# One agent module: a static library whose include/ folder is what other modules may use
# (PUBLIC) and whose src/ folder stays its own (PRIVATE), so that reaching into another
# module's internals fails to compile. <target>_internals adds src/ for the module's own
# unit tests and fuzz targets, which test the parts inside.
function(ta_add_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name}
        PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    add_library(${name}_internals INTERFACE)
    target_include_directories(${name}_internals INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name}_internals INTERFACE ${name} ${ARG_PRIVATE_LIBS})
    set_property(GLOBAL APPEND PROPERTY TA_MODULES ${name})
endfunction()
