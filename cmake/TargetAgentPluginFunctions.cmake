# ta_add_plugin(<name> SOURCES <file>... [LIBS <library>...] [OUTPUT_DIR <dir>] [INSTALL])
#
# A plugin of the target agent: a MODULE library (loaded at run time, never linked against)
# compiled against the plugin headers, the target TargetAgent::Plugin. It links nothing of the
# agent: a plugin resolves the agent's symbols against the executable when it is loaded.
#
#   SOURCES     the plugin's source files
#   LIBS        further libraries the plugin links privately (Threads::Threads, say)
#   OUTPUT_DIR  where the library is built; the current binary directory by default
#   INSTALL     installs the library into ${CMAKE_INSTALL_LIBDIR}/target-agent/plugins
#
# The same function serves the agent's own tree and, through find_package(TargetAgentPlugin),
# plugin projects of their own.
include_guard(GLOBAL)
include(GNUInstallDirs)

function(ta_add_plugin name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "INSTALL" "OUTPUT_DIR" "SOURCES;LIBS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "ta_add_plugin(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "ta_add_plugin(${name}): no SOURCES given")
    endif()

    add_library(${name} MODULE ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE TargetAgent::Plugin ${ARG_LIBS})
    if(ARG_OUTPUT_DIR)
        set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
    endif()
    if(ARG_INSTALL)
        install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/target-agent/plugins)
    endif()
endfunction()
