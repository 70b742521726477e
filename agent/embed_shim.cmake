# Writes OUT, a C++ file whose ShimText() gives the bytes of IN (empty when
# IN does not exist).
set(bytes "")
if(EXISTS "${IN}")
  file(READ "${IN}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
endif()
file(WRITE "${OUT}.new" "#include \"agent/shim_text.h\"\n\nnamespace velumar::agent {\nnamespace {\nconst char kShim[] = {${bytes} 0};\n}\nstd::string_view ShimText() { return {kShim, sizeof kShim - 1}; }\n}  // namespace velumar::agent\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
