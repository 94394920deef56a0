/* The conversion module interface: the nine functions every conversion
 * module exports by name, with C linkage and the C calling convention.
 *
 * All strings are NUL-terminated 8-bit strings (handheld texts are Palm
 * Latin bytes, paths are the desktop's bytes). Output buffers are the
 * caller's; a module writes at most `size` bytes into one, the terminating
 * NUL included, and leaves it empty when the text does not fit.
 *
 *   MdlInterfaceVersion(version)          writes 1 to *version, returns 0
 *   MdlGetName(size, buffer)              the module's short name, returns 0
 *   MdlGetDescription(size, buffer)       a one-line description, returns 0
 *   MdlGetVersion(size, buffer)           the module's version text, returns 0
 *   MdlTestExport(device, path, reserved, type, card)
 *                                         > 0 when the module can turn the
 *                                         downloaded database file `path`
 *                                         into a desktop file, else 0
 *   MdlExport(device, path, card, size, buffer)
 *                                         non-zero: buffer holds the path of
 *                                         the desktop file written; 0: nothing
 *                                         written; < 0: an error code
 *   MdlTestImport(device, path, card)     > 0 when the module can turn the
 *                                         desktop file `path` into a database
 *   MdlImport(device, path, card, size, buffer)
 *                                         as MdlExport; buffer holds the path
 *                                         of the database file written
 *   MdlConfigure()                        shows the module's options, >= 0;
 *                                         < 0 when it has none to show
 *
 * device: the description of the connected handheld, lines "KEY=value\n"
 * (OS, DISPLAYDEPTH, PROCESSOR, COMPANYID, DEVICEID, HALID, and from
 * OS 3.5 on COUNTRY and LANGUAGE); empty before any handheld connected.
 * reserved: always 0. type: the database type when known, else 0 (the host
 * passes 0). card: 1 when the transfer goes to or comes from an expansion
 * card, else 0. The output file goes next to the input file (same folder,
 * same base name, new extension). Modules keep their options in their own
 * settings store, section "options"; the program never reads them.
 */
#ifndef MODHOST_MODULE_INTERFACE_H
#define MODHOST_MODULE_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
#define TALLOW_MODULE_EXTERN extern "C"
#else
#define TALLOW_MODULE_EXTERN
#endif

#if defined(_WIN32)
#define TALLOW_MODULE_EXPORT TALLOW_MODULE_EXTERN __declspec(dllexport)
#else
#define TALLOW_MODULE_EXPORT TALLOW_MODULE_EXTERN __attribute__((visibility("default")))
#endif

/* The interface version this host understands. */
#define TALLOW_MODULE_INTERFACE_VERSION 1
/* The size of every output buffer the host passes. */
#define TALLOW_MODULE_BUFFER_SIZE 512

typedef int32_t (*MdlInterfaceVersionFn)(int32_t* version);
typedef int32_t (*MdlGetNameFn)(int32_t size, char* buffer);
typedef int32_t (*MdlGetDescriptionFn)(int32_t size, char* buffer);
typedef int32_t (*MdlGetVersionFn)(int32_t size, char* buffer);
typedef int32_t (*MdlTestExportFn)(const char* device, const char* path, int32_t reserved, uint32_t type,
                                   int32_t card);
typedef int32_t (*MdlExportFn)(const char* device, const char* path, int32_t card, int32_t size,
                               char* buffer);
typedef int32_t (*MdlTestImportFn)(const char* device, const char* path, int32_t card);
typedef int32_t (*MdlImportFn)(const char* device, const char* path, int32_t card, int32_t size,
                               char* buffer);
typedef int32_t (*MdlConfigureFn)(void);

/* Declarations a module compiles against; a module defines all nine. */
TALLOW_MODULE_EXPORT int32_t MdlInterfaceVersion(int32_t* version);
TALLOW_MODULE_EXPORT int32_t MdlGetName(int32_t size, char* buffer);
TALLOW_MODULE_EXPORT int32_t MdlGetDescription(int32_t size, char* buffer);
TALLOW_MODULE_EXPORT int32_t MdlGetVersion(int32_t size, char* buffer);
TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char* device, const char* path, int32_t reserved,
                                           uint32_t type, int32_t card);
TALLOW_MODULE_EXPORT int32_t MdlExport(const char* device, const char* path, int32_t card, int32_t size,
                                       char* buffer);
TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char* device, const char* path, int32_t card);
TALLOW_MODULE_EXPORT int32_t MdlImport(const char* device, const char* path, int32_t card, int32_t size,
                                       char* buffer);
TALLOW_MODULE_EXPORT int32_t MdlConfigure(void);

/* Optional service of the program for MdlConfigure: a window with check
 * boxes in groups, so that a module can show its options without a GUI
 * toolkit of its own. The program exports it under the name
 * TALLOW_OPTIONS_WINDOW_SYMBOL; a module looks it up in the running program
 * and, when it is not there (the command line), returns -1 from
 * MdlConfigure ("Not supported"). */
#define TALLOW_OPTIONS_WINDOW_SYMBOL "TallowShowOptionsWindow"

typedef struct TallowOption {
    const char* group; /* title of the group the line is in, e.g. " Common: " */
    const char* label; /* the check box text ("&" marks the access key) */
    int32_t checkBox;  /* 1: a check box; 0: a plain text line */
    int32_t checked;   /* in: the state shown; out: the state at OK */
} TallowOption;

/* Shows the window modally; 1 when closed with OK (the states are in
 * options[].checked), 0 for Cancel. */
typedef int32_t (*TallowShowOptionsWindowFn)(const char* caption, TallowOption* options, int32_t count);

/* The same for options that are texts: a window with labelled edit fields
 * in groups, exported under TALLOW_TEXT_OPTIONS_WINDOW_SYMBOL. */
#define TALLOW_TEXT_OPTIONS_WINDOW_SYMBOL "TallowShowTextOptionsWindow"

typedef struct TallowTextOption {
    const char* group; /* title of the group the line is in, e.g. " Upload options: " */
    const char* label; /* the field's label, or the text of a plain line */
    char* text;        /* the field's text, in and out (NUL-terminated); NULL: a plain text line */
    int32_t size;      /* bytes of the text buffer, the NUL included */
} TallowTextOption;

/* Shows the window modally; 1 when closed with OK (the texts, cut to fit,
 * are in options[].text), 0 for Cancel. */
typedef int32_t (*TallowShowTextOptionsWindowFn)(const char* caption, TallowTextOption* options,
                                                 int32_t count);

#endif /* MODHOST_MODULE_INTERFACE_H */
