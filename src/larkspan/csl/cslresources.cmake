# The shipped citation styles and every CSL locale travel inside the program
# as Qt resources. They are copied at build time from the Debian packages
# citation-style-language-styles and -locales (installed by scripts/install-deps)
# under the ids the program ships them as.
set(LARKSPAN_CSL_STYLES_SOURCE /usr/share/citation-style-language/styles CACHE PATH "Folder of the CSL styles package")
set(LARKSPAN_CSL_LOCALES_SOURCE /usr/share/citation-style-language/locales CACHE PATH "Folder of the CSL locales package")

# shipped id = file of the package
set(LARKSPAN_CSL_SHIPPED
    chicago-author-date=chicago-author-date
    chicago-notes-bibliography=chicago-note-bibliography
    apa=apa
    modern-language-association=modern-language-association
    harvard-cite-them-right=harvard-cite-them-right
    sage-vancouver=sage-vancouver
    ieee=ieee
    nature=nature
    oscola=oscola
    mhra-notes=modern-humanities-research-association)

set(cslOut ${CMAKE_CURRENT_BINARY_DIR}/cslresources)
set(cslQrc ${cslOut}/csl.qrc)
set(cslInputs "")
set(cslOutputs "")
set(cslEntries "")
foreach(pair ${LARKSPAN_CSL_SHIPPED})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 shippedId)
    list(GET parts 1 packageName)
    set(src ${LARKSPAN_CSL_STYLES_SOURCE}/${packageName}.csl)
    if(NOT EXISTS ${src})
        message(FATAL_ERROR "The CSL style ${src} is missing: run scripts/install-deps (citation-style-language-styles).")
    endif()
    list(APPEND cslInputs ${src})
    list(APPEND cslOutputs ${cslOut}/styles/${shippedId}.csl)
    list(APPEND cslCopies COMMAND ${CMAKE_COMMAND} -E copy ${src} ${cslOut}/styles/${shippedId}.csl)
    string(APPEND cslEntries "        <file alias=\"styles/${shippedId}.csl\">styles/${shippedId}.csl</file>\n")
endforeach()
file(GLOB cslLocaleFiles ${LARKSPAN_CSL_LOCALES_SOURCE}/locales-*.xml)
if(NOT cslLocaleFiles)
    message(FATAL_ERROR "No CSL locales in ${LARKSPAN_CSL_LOCALES_SOURCE}: run scripts/install-deps (citation-style-language-locales).")
endif()
foreach(src ${cslLocaleFiles})
    get_filename_component(name ${src} NAME)
    list(APPEND cslInputs ${src})
    list(APPEND cslOutputs ${cslOut}/locales/${name})
    list(APPEND cslCopies COMMAND ${CMAKE_COMMAND} -E copy ${src} ${cslOut}/locales/${name})
    string(APPEND cslEntries "        <file alias=\"locales/${name}\">locales/${name}</file>\n")
endforeach()
file(WRITE ${cslQrc}.in "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n    <qresource prefix=\"/larkspan/csl\">\n${cslEntries}    </qresource>\n</RCC>\n")
configure_file(${cslQrc}.in ${cslQrc} COPYONLY)

add_custom_command(OUTPUT ${cslOutputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cslOut}/styles ${cslOut}/locales
    ${cslCopies}
    DEPENDS ${cslInputs}
    COMMENT "Copying the shipped CSL styles and locales")
set(cslCpp ${cslOut}/qrc_csl.cpp)
add_custom_command(OUTPUT ${cslCpp}
    COMMAND Qt6::rcc --name csl --output ${cslCpp} ${cslQrc}
    DEPENDS ${cslQrc} ${cslOutputs}
    WORKING_DIRECTORY ${cslOut}
    COMMENT "Compiling the CSL resources")
set_source_files_properties(${cslCpp} PROPERTIES SKIP_AUTOGEN ON)
target_sources(larkspan_csl PRIVATE ${cslCpp})
