# embed_resource(<target> <symbol> <file>)
# Builds <file> (any build output or source file) into <target> as constant bytes, reachable
# from C++ through #include "embedded/<symbol>.h":  std::span<const unsigned char> <symbol>();
# The bytes come in through the assembler's .incbin, so large files cost no compile time.
function(embed_resource target symbol file)
  set(dir ${CMAKE_BINARY_DIR}/embedded)
  set(asm ${dir}/${symbol}.S)
  set(header ${dir}/embedded/${symbol}.h)
  file(MAKE_DIRECTORY ${dir}/embedded)
  file(WRITE ${asm}.in
"    .section .rodata
    .balign 16
    .global ${symbol}_begin
    .global ${symbol}_end
${symbol}_begin:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file(${asm}.in ${asm} COPYONLY)
  file(WRITE ${header}.in
"#pragma once
#include <span>
extern \"C\" const unsigned char ${symbol}_begin[];
extern \"C\" const unsigned char ${symbol}_end[];
inline std::span<const unsigned char> ${symbol}() {
  return {${symbol}_begin, static_cast<size_t>(${symbol}_end - ${symbol}_begin)};
}
")
  configure_file(${header}.in ${header} COPYONLY)
  enable_language(ASM)
  set_source_files_properties(${asm} PROPERTIES LANGUAGE ASM OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
