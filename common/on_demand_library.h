#pragma once
// Shared libraries that only some subcommands need are opened when one of
// their functions is first called, not when the program starts: start-up then
// pays for the C library alone.
//
// For each such library, one source file defines a forwarding function of the
// same name and signature for every function the program calls (the
// library's own header declares them, so a mismatch does not compile):
//
//   qz::OnDemandLibrary zip_library("libzip.so.4", "reading .xlsx workbooks");
//   QZ_ON_DEMAND(zip_library, zip_int64_t, zip_get_num_entries,
//                (zip_t* archive, zip_flags_t flags), (archive, flags))
//
// and the code calling the library stays as it is. If the library or one of
// its functions can't be loaded, the first call throws qz::Error naming the
// library and what it is needed for.
#include <mutex>

namespace qz {

class OnDemandLibrary {
public:
    // `file` is the name to load (the soname); `needed_for` completes
    // "<file> is needed for <needed_for>" in the error message.
    OnDemandLibrary(const char* file, const char* needed_for) : file_(file), needed_for_(needed_for) {}
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // The address of function `name`, loading the library on first use.
    void* symbol(const char* name);

private:
    const char* file_;
    const char* needed_for_;
    std::mutex mutex_;
    void* handle_ = nullptr;
};

}  // namespace qz

#define QZ_ON_DEMAND_NAME_(name) #name
#define QZ_ON_DEMAND_NAME(name) QZ_ON_DEMAND_NAME_(name)

// Defines `ret name params` to call the same function of `library` with `args`.
#define QZ_ON_DEMAND(library, ret, name, params, args)                                                        \
    extern "C" ret name params {                                                                              \
        static const auto target = reinterpret_cast<decltype(&name)>(library.symbol(QZ_ON_DEMAND_NAME(name))); \
        return target args;                                                                                   \
    }
