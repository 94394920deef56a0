/*
 * Gives C code the types, constants, block layouts and prototypes it needs to talk to the
 * handheld's system. Control enters at PilotMain with a launch code and a parameter block; for a
 * sync call that block holds an action and its parameters, and the reply goes back through
 * DlkControl. Many calls return an Err and deliver their results through pointers, so the Err is
 * tested before the results are used. The system reads and writes these structures itself, so
 * field order and widths must stay as they are.
 */
#ifndef PALM_API_H
#define PALM_API_H
/* The handheld's system interface as our programs use it: types, constants,
 * structure offsets and the system calls, written from the handheld facts
 * sheet (numbers, offsets) of the 68K system. Only what the programs need.
 *
 * Every system call below is a small stub in runtime/traps.S (one trap each);
 * they take their arguments on the stack in the C order, 16-bit values as
 * 16-bit words, which is what the compiler's 16-bit-int mode pushes. */

#include "hh/fixed.h"

/* One byte wide, so a wider flag test must be reduced to 0 or 1 before it is stored: 0x0100 would
   be cut to 0 and read as false. */
typedef uint8_t Boolean;
typedef char Char;
typedef uint8_t UInt8;
typedef int8_t Int8;
typedef uint16_t UInt16;
typedef int16_t Int16;
typedef uint32_t UInt32;
typedef int32_t Int32;
/* Unsigned, with zero for success, so failure is tested as nonzero and never as negative. The high
   byte groups the codes below: 0x05 for sysErr, 0x29 for expErr, 0x2A for vfsErr. */
typedef uint16_t Err;
typedef uint16_t WChar;
typedef int16_t Coord;
typedef uint32_t LocalID;
typedef void* MemPtr;
/* Handles point to incomplete structures, so the compiler rejects mixing the kinds or looking
   inside. A MemHandle must pass through MemHandleLock to give a usable address. */
typedef struct OpaqueMemHandle* MemHandle;
typedef struct OpaqueDmOpenRef* DmOpenRef;
typedef uint32_t FileRef;
typedef struct OpaqueBitmap BitmapType;
typedef struct OpaqueBitmap* BitmapPtr;
typedef struct OpaqueWindow* WinHandle;

#define true 1
#define false 0

/* ---- errors ------------------------------------------------------------ */
#define errNone 0x0000
#define memErrNotEnoughSpace 0x0102
#define sysErrParamErr 0x0502
#define sysErrNoFreeRAM 0x0504
#define sysErrNotAllowed 0x0505
#define sysErrBufTooSmall 0x050D
#define expErrUnsupportedOperation 0x2901
#define expErrCardNotPresent 0x2903
#define vfsErrFileGeneric 0x2A02
#define vfsErrFileBadRef 0x2A03
#define vfsErrFileAlreadyExists 0x2A06
#define vfsErrFileEOF 0x2A07
#define vfsErrFileNotFound 0x2A08
#define vfsErrVolumeBadRef 0x2A09
#define vfsErrBadName 0x2A0E
#define vfsErrUnimplemented 0x2A10
#define vfsErrIsADirectory 0x2A12

/* ---- launch codes, launch blocks --------------------------------------- */
#define sysAppLaunchCmdNormalLaunch 0
#define sysAppLaunchCmdHandleSyncCallApp 18
/* A bit to test with & in launchFlags. When it is clear, the launch has no fresh globals, so code
   on that path must not rely on writable globals. */
#define sysAppLaunchFlagNewGlobals 0x0004

/* SysAppLaunchCmdHandleSyncCallAppType (28 bytes). */
typedef struct {
    /* The offsets hold only with 32-bit pointers and the 68K's two-byte alignment. */
    UInt16 pbSize;      /* 0 */
    UInt16 action;      /* 2 */
    void* paramP;       /* 4 */
    UInt32 dwParamSize; /* 8 */
    void* dlRefP;       /* 12 */
    Boolean handled;    /* 16 */
    /* Fills the odd byte after handled, so that replyErr falls on the even offset 18. */
    UInt8 reserved1;    /* 17 */
    Err replyErr;       /* 18 */
    UInt32 dwReserved1; /* 20 */
    UInt32 dwReserved2; /* 24 */
} SysAppLaunchCmdHandleSyncCallAppType;

/* DlkCallAppReplyParamType (22 bytes), sent with DlkControl. */
typedef struct {
    UInt16 pbSize;       /* 0: 22 */
    /* A 32-bit field at offset 2: a compiler that aligns such fields to four bytes would move it
       to 4 and break the 22-byte block. */
    UInt32 dwResultCode; /* 2 */
    const void* resultP; /* 6 */
    UInt32 dwResultSize; /* 10 */
    void* dlRefP;        /* 14 */
    UInt32 dwReserved1;  /* 18 */
} DlkCallAppReplyParamType;

#define dlkCtlSendCallAppReply 9

/* ---- features ---------------------------------------------------------- */
#define sysFtrCreator 0x70737973UL /* 'psys' */
#define sysFtrNumROMVersion 1
/* Creator codes pack four characters, first one highest: 'v' 0x76, 'f' 0x66, 's' 0x73, 'm' 0x6D. */
#define sysFileCVFSMgr 0x7666736DUL       /* 'vfsm' */
#define sysFileCExpansionMgr 0x6578706EUL /* 'expn' */
#define vfsFtrIDVersion 0
#define expFtrIDVersion 0

/* ---- VFS Manager --------------------------------------------------------- */
#define vfsModeRead 0x0002
/* Carries the exclusive bit 0x0001 besides the write bit 0x0004; adding read (0x0002) gives the
   0x0007 of vfsModeReadWrite. */
#define vfsModeWrite 0x0005
#define vfsModeCreate 0x0008
#define vfsModeTruncate 0x0010
#define vfsModeReadWrite 0x0007
#define vfsFileAttrDirectory 0x0010
#define vfsIteratorStart 0UL
/* An enumeration starts with vfsIteratorStart, passes the updated iterator to each further call
   and ends once it equals this value. */
#define vfsIteratorStop 0xFFFFFFFFUL
#define vfsOriginBeginning 0
#define vfsMountClass_SlotDriver 0x6C696273UL /* 'libs' */

typedef struct {
    UInt32 attributes; /* 0 */
    Char* nameP;       /* 4 */
    /* Set by the caller before the call, together with nameP; it counts the terminator, so a
       255-character name needs 256. */
    UInt16 nameBufLen; /* 8 */
} FileInfoType;

typedef struct {
    /* The fields add up to 28 bytes, the size HH_VOLUME_INFO_SIZE gives. */
    UInt32 attributes;    /* 0 */
    UInt32 fsType;        /* 4 */
    UInt32 fsCreator;     /* 8 */
    UInt32 mountClass;    /* 12 */
    UInt16 slotLibRefNum; /* 16 */
    UInt16 slotRefNum;    /* 18 */
    UInt32 mediaType;     /* 20 */
    UInt32 reserved;      /* 24 */
} VolumeInfoType;

typedef struct {
    /* 2 + 2 + 4 + 2 + 2 = 12 bytes, which matches HH_MOUNT_PARAM_SIZE. */
    UInt16 volRefNum;     /* 0 */
    UInt16 reserved;      /* 2 */
    UInt32 mountClass;    /* 4 */
    UInt16 slotLibRefNum; /* 8 */
    UInt16 slotRefNum;    /* 10 */
} VFSSlotMountParamType;

/* ---- events ------------------------------------------------------------ */
#define nilEvent 0
#define penDownEvent 1
#define penUpEvent 2
#define penMoveEvent 3
#define keyDownEvent 4
#define appStopEvent 22
/* With a finite timeout, EvtGetEvent returns a nilEvent when the time runs out. */
#define evtWaitForever (-1L)

/* EventType (24 bytes): header, then a 16-byte union from offset 8. */
typedef struct {
    UInt16 eType;    /* 0 */
    Boolean penDown; /* 2 */
    UInt8 tapCount;  /* 3 */
    Coord screenX;   /* 4 */
    Coord screenY;   /* 6 */
    union {
        /* Keeps the union at 16 bytes although keyDown uses only 6; a smaller union would let the
           system write past the end of an EventType. */
        UInt16 datum[8];
        struct {
            WChar chr;        /* 8 */
            UInt16 keyCode;   /* 10 */
            UInt16 modifiers; /* 12 */
        } keyDown;
    } data;
} EventType;

#define commandKeyMask 0x0008
/* Key characters of the scroll and application buttons. */
#define chrPageUp 0x000B
#define chrPageDown 0x000C
/* Needs all 16 bits of chr: cut to a Char, 0x0204 would become 0x04. */
#define vchrHard1 0x0204
#define vchrHard2 0x0205
#define vchrHard3 0x0206
#define vchrHard4 0x0207

/* ---- screen and drawing ------------------------------------------------ */
#define winScreenModeGet 1
#define winScreenModeSetToDefaults 2
#define winScreenModeSet 3
/* The depths come back as a bit mask, bit n - 1 for depth n: 0x0B means 1, 2 and 4 bits per pixel. */
#define winScreenModeGetSupportedDepths 4
#define winScreenDensity 5
#define kDensityLow 72
#define kDensityDouble 144
#define simpleFrame 1
#define sysFtrNumWinVersion 24
#define winVersionHighDensity 4 /* the window manager version with the high-density calls */
#define kCoordinatesNative 0
#define kCoordinatesStandard 72
#define winPaint 0

typedef struct {
    Coord x, y;
} PointType;
/* extent is width and height, not the opposite corner: topLeft 10, 20 with extent 30, 40 covers x
   10 to 39 and y 20 to 59. */
typedef struct {
    PointType topLeft;
    PointType extent;
} RectangleType;

/* Four bytes per entry in the order index, red, green, blue, so 256 entries take the 1024 of
   HH_PALETTE_BYTES. */
typedef struct {
    UInt8 index, r, g, b;
} RGBColorType;

/* ---- resources ----------------------------------------------------------- */
#define PALM_FOURCC(a, b, c, d) (((UInt32)(a) << 24) | ((UInt32)(b) << 16) | ((UInt32)(c) << 8) | (UInt32)(d))

/* ---- system calls ------------------------------------------------------ */
/* Memory */
MemPtr MemPtrNew(UInt32 size);
Err MemChunkFree(MemPtr chunk);
#define MemPtrFree(p) MemChunkFree(p)
Err MemMove(void* dst, const void* src, Int32 numBytes);
/* The count comes before the value, the reverse of C's memset; swapped arguments still compile. */
Err MemSet(void* dst, Int32 numBytes, UInt8 value);
MemPtr MemHandleLock(MemHandle h);
Err MemHandleUnlock(MemHandle h);
UInt32 MemHandleSize(MemHandle h);
Err MemCardInfo(UInt16 cardNo, Char* cardNameP, Char* manufNameP, UInt16* versionP, UInt32* crDateP,
                UInt32* romSizeP, UInt32* ramSizeP, UInt32* freeBytesP);
UInt16 MemNumRAMHeaps(UInt16 cardNo);
/* RAM heaps come first in the index order, so RomArea passes the RAM heap count to get the first
   ROM heap: with 2 RAM heaps, indexes 0 and 1 are RAM and 2 is ROM. */
UInt16 MemHeapID(UInt16 cardNo, UInt16 heapIndex);
MemPtr MemHeapPtr(UInt16 heapID);

/* Data Manager */
MemHandle DmGet1Resource(UInt32 type, UInt16 id);
Err DmReleaseResource(MemHandle h);

/* Features */
Err FtrGet(UInt32 creator, UInt16 featureNum, UInt32* valueP);

/* Desktop link */
Err DlkControl(UInt16 op, void* param1P, void* param2P);

/* Events */
void EvtGetEvent(EventType* event, Int32 timeout);
/* Nonzero means the system has consumed the event, and the program's own handling should skip it. */
Boolean SysHandleEvent(EventType* event);

/* Windows, bitmaps, fonts */
Err WinScreenMode(UInt16 operation, UInt32* widthP, UInt32* heightP, UInt32* depthP, Boolean* enableColorP);
void WinEraseWindow(void);
void WinEraseRectangle(const RectangleType* r, UInt16 cornerDiam);
void WinDrawRectangleFrame(UInt16 frame, const RectangleType* r);
void WinDrawChars(const Char* chars, Int16 len, Coord x, Coord y);
void WinDrawInvertedChars(const Char* chars, Int16 len, Coord x, Coord y);
void WinDrawLine(Coord x1, Coord y1, Coord x2, Coord y2);
void WinDrawBitmap(BitmapPtr bitmap, Coord x, Coord y);
void WinInvertRectangle(const RectangleType* r, UInt16 cornerDiam);
void WinSetClip(const RectangleType* r);
void WinResetClip(void);
Err WinPalette(UInt8 operation, Int16 startIndex, UInt16 paletteEntries, RGBColorType* tableP);
void WinGetDisplayExtent(Coord* extentX, Coord* extentY);
BitmapPtr BmpCreate(Coord width, Coord height, UInt8 depth, void* colortableP, UInt16* error);
Err BmpDelete(BitmapPtr bitmap);
void* BmpGetBits(BitmapPtr bitmap);
Int16 FntCharsWidth(const Char* chars, Int16 len);
Int16 FntLineHeight(void);

/* High-density calls (selector dispatch, OS 5 and later only) */
Err WinScreenGetAttribute(UInt16 selector, UInt32* attrP);
BitmapPtr BmpCreateBitmapV3(const BitmapType* bitmapP, UInt16 density, const void* bitsP,
                            const void* colorTableP);
Err BmpSetDensity(BitmapPtr bitmap, UInt16 density);
/* Returns the previous coordinate system, which the caller keeps to restore after drawing. */
UInt16 WinSetCoordinateSystem(UInt16 coordSys);

/* VFS Manager (selector dispatch) */
Err VFSFileCreate(UInt16 volRefNum, const Char* pathNameP);
Err VFSFileOpen(UInt16 volRefNum, const Char* pathNameP, UInt16 openMode, FileRef* fileRefP);
Err VFSFileClose(FileRef fileRef);
Err VFSFileRead(FileRef fileRef, UInt32 numBytes, void* bufP, UInt32* numBytesReadP);
Err VFSFileWrite(FileRef fileRef, UInt32 numBytes, const void* dataP, UInt32* numBytesWrittenP);
Err VFSFileDelete(UInt16 volRefNum, const Char* pathNameP);
/* newNameP is a bare name, not a path; hh_name_ok holds the matching rule. */
Err VFSFileRename(UInt16 volRefNum, const Char* pathNameP, const Char* newNameP);
Err VFSFileResize(FileRef fileRef, UInt32 newSize);
Err VFSFileGetAttributes(FileRef fileRef, UInt32* attributesP);
Err VFSFileSetAttributes(FileRef fileRef, UInt32 attributes);
Err VFSFileGetDate(FileRef fileRef, UInt16 whichDate, UInt32* dateP);
Err VFSFileSize(FileRef fileRef, UInt32* fileSizeP);
Err VFSDirCreate(UInt16 volRefNum, const Char* dirNameP);
Err VFSDirEntryEnumerate(FileRef dirRef, UInt32* dirEntryIteratorP, FileInfoType* infoP);
Err VFSVolumeFormat(UInt8 flags, UInt16 fsLibRefNum, void* vfsMountParamP);
Err VFSVolumeEnumerate(UInt16* volRefNumP, UInt32* volIteratorP);
Err VFSVolumeInfo(UInt16 volRefNum, VolumeInfoType* volInfoP);
Err VFSVolumeGetLabel(UInt16 volRefNum, Char* labelP, UInt16 bufLen);
Err VFSVolumeSetLabel(UInt16 volRefNum, const Char* labelP);
Err VFSVolumeSize(UInt16 volRefNum, UInt32* volumeUsedP, UInt32* volumeTotalP);
Err VFSImportDatabaseFromFile(UInt16 volRefNum, const Char* pathNameP, UInt16* cardNoP, LocalID* dbIDP);
/* cardNo and dbID identify the database together, the same pair that VFSImportDatabaseFromFile
   hands back. */
Err VFSExportDatabaseToFile(UInt16 volRefNum, const Char* pathNameP, UInt16 cardNo, LocalID dbID);

/* The program's entry, called by runtime/crt0.S. */
UInt32 PilotMain(UInt16 cmd, void* cmdPBP, UInt16 launchFlags);

#endif
