# zlm_embed(<target> <prefix> <dir> [<prefix> <dir>]...)
# Builds every file under each folder into the static library <target>, read at
# run time through zlm::core::embedded(). The bytes are pulled in by the
# assembler's .incbin, so tens of megabytes cost no compile time.
function(zlm_embed target)
  set(args ${ARGN})
  set(asm "\t.section .note.GNU-stack,\"\",@progbits\n\t.section .rodata.zlm_embed,\"a\"\n")
  set(decls "")
  set(rows "")
  set(deps "")
  set(entries "")
  set(n 0)
  list(LENGTH args count)
  set(i 0)
  while(i LESS count)
    list(GET args ${i} prefix)
    math(EXPR j "${i} + 1")
    list(GET args ${j} dir)
    math(EXPR i "${i} + 2")
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
    list(SORT files)
    foreach(rel IN LISTS files)
      list(APPEND entries "${prefix}${rel}|${dir}/${rel}")
    endforeach()
  endwhile()
  # The table is searched by name, so keep it sorted.
  list(SORT entries)
  foreach(entry IN LISTS entries)
    string(FIND "${entry}" "|" bar)
    string(SUBSTRING "${entry}" 0 ${bar} name)
    math(EXPR from "${bar} + 1")
    string(SUBSTRING "${entry}" ${from} -1 path)
    string(APPEND asm "\t.balign 16\n\t.globl zlm_emb_${n}\nzlm_emb_${n}:\n\t.incbin \"${path}\"\n\t.globl zlm_emb_${n}_end\nzlm_emb_${n}_end:\n\t.byte 0\n")
    string(APPEND decls "extern \"C\" const char zlm_emb_${n}[];\nextern \"C\" const char zlm_emb_${n}_end[];\n")
    string(APPEND rows "  {\"${name}\", zlm_emb_${n}, zlm_emb_${n}_end},\n")
    list(APPEND deps ${path})
    math(EXPR n "${n} + 1")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${out})
  file(CONFIGURE OUTPUT ${out}/${target}.S CONTENT "${asm}" @ONLY)
  file(CONFIGURE OUTPUT ${out}/${target}.cpp CONTENT
"// Generated: the table of files built into the program.
#include \"core/embed.h\"
${decls}
namespace zlm::core::detail {
const EmbeddedEntry kEmbedded[] = {
${rows}  {nullptr, nullptr, nullptr},
};
const std::size_t kEmbeddedCount = ${n};
}  // namespace zlm::core::detail
" @ONLY)
  add_library(${target} STATIC ${out}/${target}.S ${out}/${target}.cpp
    ${CMAKE_SOURCE_DIR}/src/core/embedded_tree.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_source_files_properties(${out}/${target}.S PROPERTIES OBJECT_DEPENDS "${deps}")
  target_link_libraries(${target} PUBLIC zlm_core)
endfunction()
