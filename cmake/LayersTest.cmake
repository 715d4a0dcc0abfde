cmake_minimum_required(VERSION 3.25)
# Runs the layer rules over made-up graphs (cmake -P): the straight one passes, and each kind of
# broken rule is found.
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

function(expect_problems case pattern)
    kw_layer_problems(problems)
    if(pattern STREQUAL "")
        if(problems)
            message(FATAL_ERROR "${case}: unexpected problems: ${problems}")
        endif()
    elseif(NOT problems MATCHES "${pattern}")
        message(FATAL_ERROR "${case}: expected '${pattern}', got '${problems}'")
    endif()
endfunction()

set(KW_LINKS_kw_sequencer kw_platform)
set(KW_LINKS_kw_resources kw_platform Qt6::Core)
set(KW_LINKS_kw_widgets kw_resources kw_platform_qt Qt6::Widgets)
set(KW_LINKS_kw_dialogs kw_widgets kw_callback)
set(KW_LINKS_kw_grid kw_dialogs)
set(KW_LINKS_kw_panel kw_grid kw_dialogs)
expect_problems("straight graph" "")

set(KW_LINKS_kw_dialogs kw_widgets kw_panel)
expect_problems("the dialogs link the panel" "kw_dialogs links kw_panel, which is not in a lower")
set(KW_LINKS_kw_dialogs kw_widgets kw_callback)

set(KW_LINKS_kw_callback kw_files)
expect_problems("one layer links its neighbour" "kw_callback links kw_files")
set(KW_LINKS_kw_callback)

set(KW_LINKS_kw_resources kw_platform kw_platform_qt)
expect_problems("resources link the services" "kw_resources links kw_platform_qt")
set(KW_LINKS_kw_resources kw_platform Qt6::Widgets)
expect_problems("resources link widgets" "kw_resources reaches Qt6::Widgets")
set(KW_LINKS_kw_resources kw_platform Qt6::Core)

set(KW_LINKS_kw_platform Qt6::Core)
expect_problems("the engine reaches Qt through a link" "kw_sequencer reaches Qt6::Core")
set(KW_LINKS_kw_platform)

set(KW_LINKS_kw_panel kw_grid kw_elsewhere)
expect_problems("a library without a layer" "kw_elsewhere, which has no layer")
