// Linked into the deployment package's `bootstrap` only, a fully static
// executable (see packaging.cmake), which is linked with --wrap=dlopen so
// that every call of dlopen in its own code and its static libraries comes
// here.
//
// A static executable has no dynamic loader of its own to share: a shared
// object it loaded would bring its own copy of the C library, built for the
// machine's C library and not for the one linked in. So it loads none. The
// one library of the package that asks is libdw, for the client of
// debuginfod servers (libdebuginfod.so.1), which it only uses to fetch debug
// information that a module lacks; the executable carries its own, and libdw
// goes on without the client when it cannot be loaded.
extern "C" void* __wrap_dlopen(const char* /*file*/, int /*mode*/) noexcept {
  return nullptr;
}
