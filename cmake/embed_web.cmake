# Writes a C++ source that links every file under DIST into the executable
# with the assembler's .incbin (no giant arrays to compile) and lists them for
# fablor::web::Files(). Run at build time: cmake -DDIST=... -DOUT=... -P this.
if(EXISTS "${DIST}" AND IS_DIRECTORY "${DIST}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
  list(SORT files)
else()
  set(files "")
endif()

set(asm "")
set(decls "")
set(entries "")
set(i 0)
foreach(rel IN LISTS files)
  set(abs "${DIST}/${rel}")
  if(abs MATCHES "[\"\\\\\n]")
    message(FATAL_ERROR "cannot embed a file whose path holds a quote, backslash or newline: ${abs}")
  endif()
  file(TIMESTAMP "${abs}" mtime "%s" UTC)
  if(mtime STREQUAL "")
    set(mtime 0)
  endif()
  string(APPEND asm
    "    \".globl fablor_web_${i}_begin\\n.hidden fablor_web_${i}_begin\\n\"\n"
    "    \".globl fablor_web_${i}_end\\n.hidden fablor_web_${i}_end\\n\"\n"
    "    \".balign 16\\nfablor_web_${i}_begin:\\n.incbin \\\"${abs}\\\"\\nfablor_web_${i}_end:\\n.byte 0\\n\"\n")
  string(APPEND decls "extern \"C\" const char fablor_web_${i}_begin[];\nextern \"C\" const char fablor_web_${i}_end[];\n")
  string(APPEND entries
    "    {\"${rel}\", {fablor_web_${i}_begin, static_cast<size_t>(fablor_web_${i}_end - fablor_web_${i}_begin)}, ${mtime}},\n")
  math(EXPR i "${i} + 1")
endforeach()

set(src "// Generated from web/dist by cmake/embed_web.cmake. Do not edit.\n#include \"web/embed.h\"\n\n")
if(i GREATER 0)
  string(APPEND src "__asm__(\n    \".section .rodata.fablor_web,\\\"a\\\",@progbits\\n\"\n${asm}    \".previous\\n\");\n\n${decls}\n")
  string(APPEND src "namespace fablor::web {\n\nstatic const File kFiles[] = {\n${entries}};\n\n")
  string(APPEND src "std::span<const File> Files() { return kFiles; }\nbool HasDist() { return true; }\n\n}  // namespace fablor::web\n")
else()
  string(APPEND src "namespace fablor::web {\n\nstd::span<const File> Files() { return {}; }\nbool HasDist() { return false; }\n\n}  // namespace fablor::web\n")
endif()

# Only touch the output when it changes, so an unchanged tree recompiles nothing.
set(tmp "${OUT}.tmp")
file(WRITE "${tmp}" "${src}")
file(COPY_FILE "${tmp}" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${tmp}")
