# The British and American Hunspell dictionaries travel with the program, so a
# copied or installed build spells on a machine without them. They are taken
# from Debian's hunspell-en-gb and hunspell-en-us at build time and laid out as
# Enchant's Hunspell provider reads a configuration folder: <dir>/hunspell/.
set(LARKSPAN_HUNSPELL_SOURCE_DIR "/usr/share/hunspell" CACHE PATH
    "Where the en_GB and en_US Hunspell dictionaries shipped with the program are taken from")
set(LARKSPAN_DICTIONARY_DIR ${CMAKE_BINARY_DIR}/share/larkspan/dictionaries)

set(larkspan_dictionary_outputs)
foreach(language en_GB en_US)
    foreach(part aff dic)
        set(source ${LARKSPAN_HUNSPELL_SOURCE_DIR}/${language}.${part})
        if(NOT EXISTS ${source})
            message(WARNING "${source} is missing (install hunspell-en-gb and hunspell-en-us): "
                            "the build ships no ${language} dictionary and spells only where the system has one")
            continue()
        endif()
        set(output ${LARKSPAN_DICTIONARY_DIR}/hunspell/${language}.${part})
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
            DEPENDS ${source}
            VERBATIM)
        list(APPEND larkspan_dictionary_outputs ${output})
        install(FILES ${source} DESTINATION share/larkspan/dictionaries/hunspell)
    endforeach()
endforeach()
# Each package's copyright file, with the attributions, travels beside its dictionary.
set(LARKSPAN_HUNSPELL_COPYRIGHT_en_GB "/usr/share/doc/hunspell-en-gb/copyright" CACHE FILEPATH
    "The copyright notice of the shipped en_GB dictionary")
set(LARKSPAN_HUNSPELL_COPYRIGHT_en_US "/usr/share/doc/hunspell-en-us/copyright" CACHE FILEPATH
    "The copyright notice of the shipped en_US dictionary")
foreach(language en_GB en_US)
    set(source ${LARKSPAN_HUNSPELL_COPYRIGHT_${language}})
    if(EXISTS ${source})
        set(output ${LARKSPAN_DICTIONARY_DIR}/${language}.copyright)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
            DEPENDS ${source}
            VERBATIM)
        list(APPEND larkspan_dictionary_outputs ${output})
        install(FILES ${source} DESTINATION share/larkspan/dictionaries RENAME ${language}.copyright)
    endif()
endforeach()
add_custom_target(larkspan_dictionaries DEPENDS ${larkspan_dictionary_outputs})
# Whatever loads the spelling plugin finds the dictionaries beside it.
add_dependencies(larkspan_spelling larkspan_dictionaries)
