#pragma once
// The reading half of the database file stream.
#include <palmdata/db_file_stream.h>
