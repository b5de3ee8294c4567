# Writes the table of files built into the program: run by zlm_embed at build
# time (cmake -P), so files whose names are known only after an earlier build
# step (the web application's hashed assets) are taken in on the same build.
#   -DOUT=<folder> -DNAME=<target> -DPAIRS=<prefix>|<dir>|<prefix>|<dir>...
#   [-DFORMAT=coff]  Windows' object files (read-only data in .rdata) instead of ELF
string(REPLACE "|" ";" args "${PAIRS}")
if(FORMAT STREQUAL "coff")
  set(asm "\t.section .rdata$zlm_embed,\"dr\"\n")
else()
  set(asm "\t.section .note.GNU-stack,\"\",@progbits\n\t.section .rodata.zlm_embed,\"a\"\n")
endif()
set(decls "")
set(rows "")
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
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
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
  math(EXPR n "${n} + 1")
endforeach()
# Written on every run: the command runs only when a file it takes in has
# changed, and then the assembler must read the bytes again.
file(WRITE ${OUT}/${NAME}.S "${asm}")
file(WRITE ${OUT}/${NAME}.cpp
"// Generated: the table of files built into the program.
#include \"core/embed.h\"
${decls}
namespace zlm::core::detail {
const EmbeddedEntry kEmbedded[] = {
${rows}  {nullptr, nullptr, nullptr},
};
const std::size_t kEmbeddedCount = ${n};
}  // namespace zlm::core::detail
")
