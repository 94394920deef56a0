#pragma once
// The reading half of the database file stream.
#if __has_include(<palmdata/db_file_stream.h>)
#include <palmdata/db_file_stream.h>
#else
#include <plink/db_file_stream.h>
namespace palm {
using DbFileStream = plink::DbFileStream;
}
#endif
