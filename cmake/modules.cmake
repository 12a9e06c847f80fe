add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion -Wno-missing-field-initializers
                    -Wimplicit-fallthrough -Wnon-virtual-dtor)

add_library(sarnparser_headers INTERFACE)
target_include_directories(sarnparser_headers INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)

# sarn_module(NAME [USES module...])
# The folder parser/NAME as a static library. It sees its own inc/ and that of the modules it uses, and no other.
function(sarn_module name)
  cmake_parse_arguments(arg "" "" USES ${ARGN})
  set(folder ${PROJECT_SOURCE_DIR}/parser/${name})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/src/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${folder}/inc)
  target_link_libraries(${name} PUBLIC ${arg_USES})
  target_compile_options(${name} PRIVATE -fno-exceptions -ffunction-sections -fdata-sections
                                         -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/parser/=)
  if(SARN_BUILD_FUZZER)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,unsigned-integer-overflow
                                           -fno-sanitize-recover=all
                                           -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/ignorelist.txt)
  endif()
endfunction()

# sarn_parser(NAME [USES module...])
# A module that the format factory sees.
function(sarn_parser name)
  sarn_module(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY SARN_PARSERS ${name})
endfunction()
