// The MP3 decoder library, loaded when the first prompt is measured (see
// common/on_demand_library.h): every other subcommand starts without it.
#include <mpg123.h>

#include "common/on_demand_library.h"

namespace {
// One object shared by all the entries below. The name is the runtime one with its ABI number, so
// the unversioned link that comes with development packages isn't needed.
qz::OnDemandLibrary mpg123_library("libmpg123.so.0", "measuring MP3 voice prompts");
}

// The entries cover the decoder functions audio_info.cpp calls. Each gives the return type, name
// and parameters, then the same parameters as bare arguments in the same order. The signature has
// to agree with the declaration in mpg123.h, callback types included; a decoder function newly
// used there needs its own entry here.
QZ_ON_DEMAND(mpg123_library, int, mpg123_init, (void), ())
QZ_ON_DEMAND(mpg123_library, mpg123_handle*, mpg123_new, (const char* decoder, int* error), (decoder, error))
QZ_ON_DEMAND(mpg123_library, void, mpg123_delete, (mpg123_handle * mh), (mh))
QZ_ON_DEMAND(mpg123_library, int, mpg123_close, (mpg123_handle * mh), (mh))
QZ_ON_DEMAND(mpg123_library, const char*, mpg123_plain_strerror, (int errcode), (errcode))
QZ_ON_DEMAND(mpg123_library, int, mpg123_param, (mpg123_handle * mh, int type, long value, double fvalue),
             (mh, type, value, fvalue))
QZ_ON_DEMAND(mpg123_library, int, mpg123_replace_reader_handle,
             (mpg123_handle * mh, mpg123_ssize_t (*r_read)(void*, void*, size_t), off_t (*r_lseek)(void*, off_t, int),
              void (*cleanup)(void*)),
             (mh, r_read, r_lseek, cleanup))
QZ_ON_DEMAND(mpg123_library, int, mpg123_open_handle, (mpg123_handle * mh, void* iohandle), (mh, iohandle))
QZ_ON_DEMAND(mpg123_library, int, mpg123_getformat, (mpg123_handle * mh, long* rate, int* channels, int* encoding),
             (mh, rate, channels, encoding))
QZ_ON_DEMAND(mpg123_library, int, mpg123_scan, (mpg123_handle * mh), (mh))
QZ_ON_DEMAND(mpg123_library, off_t, mpg123_length, (mpg123_handle * mh), (mh))
