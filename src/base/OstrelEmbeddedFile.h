// Files placed into the library when it is built: the assembler copies the file's bytes into
// the read-only data of the object that expands OSTREL_EMBED_FILE, so the program carries them
// and never reads them at run time. The build names the file by an absolute path in a compile
// definition and adds the file's hash to the definitions, so that a changed file is never taken
// from a compiler cache (see src/ui/Dependencies.cmake and src/scene/Dependencies.cmake).
#pragma once

#include <string_view>

#define OSTREL_EMBED_STRINGIFY2(x) #x
// The text of the macro argument after expansion, as a string literal.
#define OSTREL_EMBED_STRINGIFY(x) OSTREL_EMBED_STRINGIFY2(x)

// At namespace scope of one source file: the bytes of the file PATH (a string literal) between
// the hidden symbols NAME_begin and NAME_end, followed by one NUL byte (not counted).
#define OSTREL_EMBED_FILE(NAME, PATH)       \
  asm(".section .rodata\n"                  \
      ".balign 16\n"                        \
      ".global " #NAME "_begin\n"           \
      ".hidden " #NAME "_begin\n" #NAME     \
      "_begin:\n"                           \
      ".incbin \"" PATH "\"\n"              \
      ".global " #NAME "_end\n"             \
      ".hidden " #NAME "_end\n" #NAME       \
      "_end:\n"                             \
      ".byte 0\n"                           \
      ".previous\n");                       \
  extern "C" const char NAME##_begin[];     \
  extern "C" const char NAME##_end[]

// The bytes embedded as NAME.
#define OSTREL_EMBEDDED_TEXT(NAME) \
  std::string_view(NAME##_begin, static_cast<size_t>(NAME##_end - NAME##_begin))
