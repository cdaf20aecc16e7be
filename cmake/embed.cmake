# vantrel_embed(<target> <symbol> <file>): links the bytes of <file> into <target> as
#   extern "C" const unsigned char <symbol>[];  extern "C" const unsigned long <symbol>_size;
# The bytes are followed by one zero byte that <symbol>_size does not count.
function(vantrel_embed target symbol file)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.cc")
  file(WRITE "${out}.tmp"
"// Generated: embeds ${file}.
__asm__(\".section .rodata\\n\"
        \".global ${symbol}\\n.type ${symbol}, @object\\n.balign 16\\n${symbol}:\\n\"
        \".incbin \\\"${file}\\\"\\n\"
        \"${symbol}_end:\\n.byte 0\\n\"
        \".global ${symbol}_size\\n.type ${symbol}_size, @object\\n.balign 8\\n\"
        \"${symbol}_size:\\n.quad ${symbol}_end - ${symbol}\\n\"
        \".previous\\n\");
")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_source_files_properties("${out}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${out}")
endfunction()
