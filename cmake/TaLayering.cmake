# The agent's libraries from the bottom up. Each may use only those before it; the check below
# fails the configuration when one links a library after it (which includes every cycle).
set(TA_LAYER_ORDER
    ta_protocol           # generated wire classes
    ta_frame              # frame codec, frame assembly, control request format
    ta_plugin_interface   # message record, plugin SDK, agent-internal interfaces
    ta_metrics            # counters and gauges of the agent's work, Prometheus text
    ta_tls                # TLS contexts and sessions over sockets, checks of the PEM files
    ta_service_manager    # ready, stopping and watchdog notifications to the service manager
    ta_configuration      # conf.xml
    ta_logger             # log chain and named loggers
    ta_message_recorder   # recording, buffering, replay
    ta_plugin_management  # plugin proxy, timestamp sources
    ta_communicator       # controller, connection server, dispatcher, command-and-control
    ta_monitoring         # health and metrics HTTP server
    ta_mediator)          # runtime: creates and wires the components

function(ta_check_layering)
    get_property(modules GLOBAL PROPERTY TA_MODULES)
    foreach(module ${modules})
        if(NOT module IN_LIST TA_LAYER_ORDER)
            message(FATAL_ERROR "${module} is not in TA_LAYER_ORDER (cmake/TaLayering.cmake)")
        endif()
    endforeach()
    set(failures "")
    list(LENGTH TA_LAYER_ORDER count)
    foreach(rank RANGE 0 ${count})
        if(rank EQUAL count)
            break()
        endif()
        list(GET TA_LAYER_ORDER ${rank} module)
        get_target_property(direct ${module} LINK_LIBRARIES)
        get_target_property(interface ${module} INTERFACE_LINK_LIBRARIES)
        set(dependencies "")
        foreach(dependency IN LISTS direct interface)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dependency "${dependency}")
            list(APPEND dependencies "${dependency}")
        endforeach()
        list(REMOVE_DUPLICATES dependencies)
        foreach(dependency IN LISTS dependencies)
            list(FIND TA_LAYER_ORDER "${dependency}" dependencyRank)
            if(dependencyRank GREATER_EQUAL rank AND NOT dependency STREQUAL module)
                string(APPEND failures "\n  ${module} links ${dependency}, which stands above it")
            endif()
        endforeach()
    endforeach()
    if(failures)
        message(FATAL_ERROR "Module layering broken:${failures}")
    endif()
endfunction()
