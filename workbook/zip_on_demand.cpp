// The zip library, loaded when the first .xlsx workbook is opened (see
// common/on_demand_library.h): it brings a cryptography library along, which
// no other subcommand should pay for at start-up.
#include <zip.h>

#include "common/on_demand_library.h"

namespace {
// One object stands for the library in all the entries below. The second argument names the
// feature that needs it.
qz::OnDemandLibrary zip_library("libzip.so.4", "reading .xlsx workbooks");
}

QZ_ON_DEMAND(zip_library, void, zip_error_init, (zip_error_t * error), (error))
QZ_ON_DEMAND(zip_library, void, zip_error_fini, (zip_error_t * error), (error))
QZ_ON_DEMAND(zip_library, const char*, zip_error_strerror, (zip_error_t * error), (error))
QZ_ON_DEMAND(zip_library, zip_source_t*, zip_source_buffer_create,
             (const void* data, zip_uint64_t size, int freep, zip_error_t* error), (data, size, freep, error))
QZ_ON_DEMAND(zip_library, void, zip_source_free, (zip_source_t * source), (source))
QZ_ON_DEMAND(zip_library, zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
             (source, flags, error))
QZ_ON_DEMAND(zip_library, void, zip_discard, (zip_t * archive), (archive))
QZ_ON_DEMAND(zip_library, const char*, zip_strerror, (zip_t * archive), (archive))
QZ_ON_DEMAND(zip_library, zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
QZ_ON_DEMAND(zip_library, const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
             (archive, index, flags))
QZ_ON_DEMAND(zip_library, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
             (archive, index, flags))
QZ_ON_DEMAND(zip_library, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t size),
             (file, buffer, size))
QZ_ON_DEMAND(zip_library, int, zip_fclose, (zip_file_t * file), (file))
QZ_ON_DEMAND(zip_library, const char*, zip_file_strerror, (zip_file_t * file), (file))
