# Writes a C++ source holding the migration files byte for byte (their
# checksums cover the exact bytes, CRLF included). A file named
# NNNN_some_words.sql becomes version NNNN with the description "some words".
# Usage: cmake -DOUTPUT=<file.cpp> -DINPUTS=<a.sql;b.sql;...> -P embed_migrations.cmake
list(SORT INPUTS)
set(body "")
set(table "")
set(index 0)
foreach(input ${INPUTS})
  get_filename_component(stem ${input} NAME_WE)
  string(REGEX MATCH "^([0-9]+)_(.+)$" matched ${stem})
  if(NOT matched)
    message(FATAL_ERROR "migration file name must be NNNN_description.sql: ${input}")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description ${CMAKE_MATCH_2})
  file(READ ${input} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kText${index}[] = {${bytes}};\n")
  string(APPEND table "    {${version}, \"${description}\", std::string_view(kText${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from zoq-storage/migrations by embed_migrations.cmake.\n"
"#include \"embedded_migration_texts.hpp\"\n\n"
"namespace zoq::storage::detail {\nnamespace {\n${body}}  // namespace\n\n"
"const std::vector<EmbeddedMigrationText>& embedded_migration_texts() {\n"
"  static const std::vector<EmbeddedMigrationText> texts = {\n${table}  };\n"
"  return texts;\n}\n\n}  // namespace zoq::storage::detail\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
