// The C++ library's own errors, thrown by the shipped binaries without the
// library's message strings. Its default helpers build a std::logic_error or
// a std::runtime_error from a string, which pulls in two whole string
// implementations and the classes around them: 87 KB of ZtrPatch.exe and
// 92 KB of PATCHW32.dll, 52 KB of the zipped kit. Linking these definitions
// keeps them out.
//
// What a caller acts on keeps its meaning: memory that cannot be had, or a
// size no container holds, is std::bad_alloc; so is a thread or a lock the
// system refuses (a std::system_error elsewhere), which is why the engine
// catches a thread that would not start as std::exception. The rest are the
// program's own mistakes (an index out of range), which end in the caller's
// catch-all or the process's end as before, the library's text as what().
#include <exception>
#include <new>
#include <typeinfo>

namespace {

class LibraryError final : public std::exception {
public:
    explicit LibraryError(const char* what) : what_(what) {}
    const char* what() const noexcept override { return what_; }

private:
    const char* what_;
};

} // namespace

namespace std {

[[noreturn]] void __throw_bad_alloc() {
    throw bad_alloc();
}
[[noreturn]] void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
[[noreturn]] void __throw_length_error(const char*) {
    throw bad_alloc();
}
[[noreturn]] void __throw_system_error(int) {
    throw bad_alloc();
}
[[noreturn]] void __throw_bad_cast() {
    throw bad_cast();
}
[[noreturn]] void __throw_bad_typeid() {
    throw bad_typeid();
}
[[noreturn]] void __throw_bad_exception() {
    throw bad_exception();
}
[[noreturn]] void __throw_logic_error(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_domain_error(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_invalid_argument(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_out_of_range(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_out_of_range_fmt(const char* format, ...) {
    throw LibraryError(format);
}
[[noreturn]] void __throw_runtime_error(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_range_error(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_overflow_error(const char* what) {
    throw LibraryError(what);
}
[[noreturn]] void __throw_underflow_error(const char* what) {
    throw LibraryError(what);
}

} // namespace std
