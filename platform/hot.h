// Marks the code of the light request path. GCC and Clang place such functions in
// .text.hot, which the linker keeps together, so that a request runs from a few
// adjacent code pages instead of one or two per source file, and its code shares fewer
// cache sets and translations with the kernel's store path it alternates with.
#pragma once

#define LUMEN_HOT [[gnu::hot]]
