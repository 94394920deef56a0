| System call stubs. Each stub is an ordinary C function of the prototype in
| palm_api.h: it copies its stack arguments down to the stack top, so the
| system routine finds them where a call made at the trap would leave them,
| runs the trap and returns. The system may change D0-D2/A0-A1; the compiler
| expects D2 kept, so it is saved above the copy. Routines that return a
| pointer leave it in A0; it is copied to D0 as well.
|
| Each stub lives in a section of its own, and the link drops the ones a
| program does not call.

    .macro STUB name, trap, argbytes, selector=-1, pointer=0
    .section .text.\name,"ax",@progbits
    .globl \name
    .type \name,@function
\name:
    move.l %d2,-(%sp)
    .if \argbytes
    lea -\argbytes(%sp),%sp
    lea (%sp),%a0
    lea (\argbytes+8)(%sp),%a1
    moveq #(\argbytes/2-1),%d1
1:  move.w (%a1)+,(%a0)+
    dbra %d1,1b
    .endif
    .if \selector >= 0
    moveq #\selector,%d2
    .endif
    trap #15
    .word \trap
    .if \argbytes
    lea \argbytes(%sp),%sp
    .endif
    .if \pointer
    move.l %a0,%d0
    .endif
    move.l (%sp)+,%d2
    rts
    .size \name,.-\name
    .endm

| Memory Manager
    STUB MemPtrNew, 0xA013, 4, pointer=1
    STUB MemChunkFree, 0xA012, 4
    STUB MemMove, 0xA026, 12
    STUB MemSet, 0xA027, 10
    STUB MemHandleLock, 0xA021, 4, pointer=1
    STUB MemHandleUnlock, 0xA022, 4
    STUB MemHandleSize, 0xA02D, 4
    STUB MemCardInfo, 0xA004, 30
    STUB MemNumRAMHeaps, 0xA008, 2
    STUB MemHeapID, 0xA009, 4
    STUB MemHeapPtr, 0xA00A, 2, pointer=1
| Data Manager
    STUB DmGet1Resource, 0xA060, 6, pointer=1
    STUB DmReleaseResource, 0xA061, 4
| Feature Manager
    STUB FtrGet, 0xA27B, 10
| Desktop link
    STUB DlkControl, 0xA2A7, 10
| Events
    STUB EvtGetEvent, 0xA11D, 8
    STUB SysHandleEvent, 0xA0A9, 4
| Windows, bitmaps, fonts
    STUB WinScreenMode, 0xA33E, 18
    STUB WinEraseWindow, 0xA206, 0
    STUB WinEraseRectangle, 0xA219, 6
    STUB WinDrawRectangleFrame, 0xA21B, 6
    STUB WinDrawChars, 0xA220, 10
    STUB WinDrawInvertedChars, 0xA22A, 10
    STUB WinDrawLine, 0xA213, 8
    STUB WinDrawBitmap, 0xA226, 8
    STUB WinInvertRectangle, 0xA21A, 6
    STUB WinSetClip, 0xA210, 4
    STUB WinResetClip, 0xA211, 0
    STUB WinPalette, 0xA39D, 10
    STUB WinGetDisplayExtent, 0xA20B, 8
    STUB BmpCreate, 0xA3DD, 14, pointer=1
    STUB BmpDelete, 0xA3DE, 4
    STUB BmpGetBits, 0xA376, 4, pointer=1
    STUB FntCharsWidth, 0xA16B, 6
    STUB FntLineHeight, 0xA168, 0
| High-density calls (trap 0xA3EC, selector in D2)
    STUB BmpCreateBitmapV3, 0xA3EC, 14, 7, pointer=1
    STUB BmpSetDensity, 0xA3EC, 6, 4
    STUB WinSetCoordinateSystem, 0xA3EC, 2, 8
    STUB WinScreenGetAttribute, 0xA3EC, 6, 14
| VFS Manager (trap 0xA348, selector in D2)
    STUB VFSFileCreate, 0xA348, 6, 2
    STUB VFSFileOpen, 0xA348, 12, 3
    STUB VFSFileClose, 0xA348, 4, 4
    STUB VFSFileRead, 0xA348, 16, 6
    STUB VFSFileWrite, 0xA348, 16, 7
    STUB VFSFileDelete, 0xA348, 6, 8
    STUB VFSFileRename, 0xA348, 10, 9
    STUB VFSFileResize, 0xA348, 8, 13
    STUB VFSFileGetAttributes, 0xA348, 8, 14
    STUB VFSFileSetAttributes, 0xA348, 8, 15
    STUB VFSFileGetDate, 0xA348, 10, 16
    STUB VFSFileSize, 0xA348, 8, 18
    STUB VFSDirCreate, 0xA348, 6, 19
    STUB VFSDirEntryEnumerate, 0xA348, 12, 20
    STUB VFSVolumeFormat, 0xA348, 8, 24
    STUB VFSVolumeEnumerate, 0xA348, 8, 27
    STUB VFSVolumeInfo, 0xA348, 6, 28
    STUB VFSVolumeGetLabel, 0xA348, 8, 29
    STUB VFSVolumeSetLabel, 0xA348, 6, 30
    STUB VFSVolumeSize, 0xA348, 10, 31
    STUB VFSImportDatabaseFromFile, 0xA348, 14, 34
    STUB VFSExportDatabaseToFile, 0xA348, 12, 35

    .section .note.GNU-stack,"",@progbits
