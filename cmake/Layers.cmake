# The libraries in layers, lowest first. A library links only libraries of lower layers, so that
# the folder list reads as the architecture and no cycle can form; libraries of one layer (written
# "a,b") do not link each other. A new library gets its place here, or configuring stops.
set(KW_LAYERS
    # memory, MIDI devices, the timer and the clock: no Qt; the messages to the user: data
    "kw_platform,kw_texts"
    # the shared records; device ids kept by name (Qt Core); the built-in synth's sound engine
    "kw_sequencer,kw_portnames,kw_synth"
    "kw_callback,kw_files"      # the playback engine; the bank and MIDI files
    kw_render                   # a bank rendered to audio through the engine and the synth
    kw_resources                # menus, strings, dialog templates, help pages: data
    kw_platform_qt              # the toolkit's stand-ins for the system services
    kw_widgets                  # generic widgets: dialog builder, 3-D controls, number fields
    kw_dialogs
    kw_grid
    kw_panel
    kw_app
)
# Libraries that never link Qt at all, and libraries that never link its widget or GUI modules.
set(KW_QT_FREE kw_platform kw_texts kw_sequencer kw_synth kw_callback kw_files kw_render)
set(KW_WIDGET_FREE kw_portnames kw_resources)

# Sets <out> to the list of broken rules, given the direct links of each library in the variables
# KW_LINKS_<library>. Empty when the graph is straight.
function(kw_layer_problems out)
    set(problems)
    set(level 0)
    set(libraries)
    foreach(layer IN LISTS KW_LAYERS)
        string(REPLACE "," ";" members "${layer}")
        foreach(library IN LISTS members)
            set(level_${library} ${level})
            list(APPEND libraries ${library})
        endforeach()
        math(EXPR level "${level} + 1")
    endforeach()
    foreach(library IN LISTS libraries)
        foreach(dependency IN LISTS KW_LINKS_${library})
            if(NOT dependency MATCHES "^kw_")
                continue()
            endif()
            if(NOT DEFINED level_${dependency})
                list(APPEND problems "${library} links ${dependency}, which has no layer")
            elseif(NOT level_${dependency} LESS level_${library})
                list(APPEND problems
                     "${library} links ${dependency}, which is not in a lower layer")
            endif()
        endforeach()
    endforeach()
    foreach(library IN LISTS KW_QT_FREE KW_WIDGET_FREE)
        # Everything the library reaches, through the program's own libraries.
        set(reached)
        set(pending ${KW_LINKS_${library}})
        while(pending)
            list(POP_FRONT pending next)
            if(next IN_LIST reached)
                continue()
            endif()
            list(APPEND reached ${next})
            if(next MATCHES "^kw_")
                list(APPEND pending ${KW_LINKS_${next}})
            endif()
        endwhile()
        foreach(name IN LISTS reached)
            if(library IN_LIST KW_QT_FREE AND name MATCHES "^Qt")
                list(APPEND problems "${library} reaches ${name}, but must not use Qt")
            elseif(name MATCHES "^Qt6?::(Widgets|Gui)$")
                list(APPEND problems "${library} reaches ${name}, but must not use widgets")
            endif()
        endforeach()
    endforeach()
    set(${out} "${problems}" PARENT_SCOPE)
endfunction()

# Every library target of the program below <directory>.
function(kw_collect_libraries directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    set(found)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(target MATCHES "^kw_" AND type MATCHES "LIBRARY$")
            list(APPEND found ${target})
        endif()
    endforeach()
    foreach(child IN LISTS children)
        kw_collect_libraries(${child} more)
        list(APPEND found ${more})
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Reads the real links of every library and stops configuring when a rule is broken.
function(kw_check_layers)
    kw_collect_libraries(${PROJECT_SOURCE_DIR} libraries)
    string(REPLACE "," ";" layered "${KW_LAYERS}")
    foreach(library IN LISTS libraries)
        if(NOT library IN_LIST layered)
            message(FATAL_ERROR "${library} has no place in KW_LAYERS (cmake/Layers.cmake); add it "
                                "to the layer above everything it links")
        endif()
        set(links)
        foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
            get_target_property(value ${library} ${property})
            if(value)
                list(APPEND links ${value})
            endif()
        endforeach()
        list(TRANSFORM links REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
        list(REMOVE_DUPLICATES links)
        set(KW_LINKS_${library} ${links})
    endforeach()
    kw_layer_problems(problems)
    if(problems)
        list(JOIN problems "\n  " text)
        message(FATAL_ERROR "The library graph is not straight:\n  ${text}")
    endif()
endfunction()
