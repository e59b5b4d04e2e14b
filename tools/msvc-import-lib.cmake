# Makes dadez.lib, the import library for MSVC hosts, from the DLL's export list.
#   cmake -DDEF=dadez.def -DOUTPUT=dadez.lib [-DARCH=x86|x64] -DDLLTOOL=... -DAR=... -DOBJCOPY=... -P msvc-import-lib.cmake
#
# GNU dlltool's members lack the @feat.00 symbol that marks an object as safe
# for SafeSEH images, so an x86 link with /SAFESEH (lld-link's default, and
# many Visual Studio projects') refuses them. Each x86 member gets that symbol,
# an absolute static symbol of value 1, and the archive keeps its member order.
# x64 has no SafeSEH (its exception tables live in the image), so the x64
# library is dlltool's own.
foreach(variable DEF OUTPUT DLLTOOL AR OBJCOPY)
    if(NOT ${variable})
        message(FATAL_ERROR "msvc-import-lib.cmake: ${variable} is not set")
    endif()
endforeach()

get_filename_component(output_dir ${OUTPUT} DIRECTORY)
get_filename_component(output_name ${OUTPUT} NAME)
set(scratch ${output_dir}/msvc-import-lib.tmp)
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch})

function(run)
    execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${scratch} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed: ${output}")
    endif()
    set(run_output "${output}" PARENT_SCOPE)
endfunction()

if(NOT ARCH)
    set(ARCH x86)
endif()
if(ARCH STREQUAL x64)
    set(machine i386:x86-64)
elseif(ARCH STREQUAL x86)
    set(machine i386)
else()
    message(FATAL_ERROR "msvc-import-lib.cmake: ARCH must be x86 or x64, not ${ARCH}")
endif()
# Run in the scratch folder with a plain file name: dlltool names the
# library's internal symbols after the output path.
run(${DLLTOOL} --machine ${machine} --input-def ${DEF} --dllname dadez.dll --output-lib ${output_name})
if(ARCH STREQUAL x64)
    file(COPY_FILE ${scratch}/${output_name} ${OUTPUT})
    file(REMOVE_RECURSE ${scratch})
    return()
endif()
run(${AR} t ${output_name})
string(REGEX REPLACE "\n$" "" members "${run_output}")
string(REPLACE "\n" ";" members "${members}")
run(${AR} x ${output_name})
foreach(member IN LISTS members)
    run(${OBJCOPY} --add-symbol @feat.00=1,local ${member})
endforeach()
file(REMOVE ${scratch}/${output_name})
run(${AR} rcs ${output_name} ${members})
file(COPY_FILE ${scratch}/${output_name} ${OUTPUT})
file(REMOVE_RECURSE ${scratch})
