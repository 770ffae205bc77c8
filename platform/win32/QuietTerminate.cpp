// The shipped binaries end a process that hits an uncaught exception without
// naming the exception. The toolchain's default handler names it through the
// C++ demangler, which alone is about 40 KB of every binary that can throw;
// linking this definition keeps that handler, and the demangler, out.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() {
    std::abort();
}

} // namespace __gnu_cxx
